# Writes the image's import stubs from an export list (script mode):
#   cmake -DLIST=<export list> -DOUT=<stubs.S> -P tov_image_stubs.cmake
# Each export gets a stub that jumps through its import slot; the reader writes the export's
# address into the slot. Every stub and slot has a section of its own, so that the image's
# link keeps only the imports it uses.
file(STRINGS "${LIST}" lines)
set(out "/* Import stubs, generated from ${LIST}. */\n")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
  if(name STREQUAL "")
    message(FATAL_ERROR "${LIST}: no export name in '${line}'")
  endif()
  string(APPEND out
    "    .section .text.tov_stub.${name}, \"ax\", @progbits\n"
    "    .globl ${name}\n"
    "    .type ${name}, @function\n"
    "${name}:\n"
    "    jmp *__tov_import_${name}(%rip)\n"
    "    .size ${name}, . - ${name}\n"
    "    .section .data.tov_import.${name}, \"aw\", @progbits\n"
    "    .balign 8\n"
    "    .globl __tov_import_${name}\n"
    "    .hidden __tov_import_${name}\n"
    "__tov_import_${name}:\n"
    "    .quad 0\n")
endforeach()
string(APPEND out "    .section .note.GNU-stack, \"\", @progbits\n")
file(WRITE "${OUT}.tmp" "${out}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
