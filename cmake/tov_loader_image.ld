/* Places a game image's three parts in a loader executable: the code part page aligned with
 * the data part directly after it, then the metadata block. Added to the default link. */
SECTIONS
{
    __symbolstub1 : ALIGN(4096) { KEEP(*(__symbolstub1)) }
    tov_data : { KEEP(*(tov_data)) }
    tov_meta : { KEEP(*(tov_meta)) }
}
INSERT AFTER .data;
