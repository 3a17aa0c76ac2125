# Game images: C and C++ sources built freestanding with the image runtime, linked at the
# image base with their relocations kept, packed into a container by tovimage, and embedded
# in loader executables.
#
#   tov_add_image(name SOURCES a.c ... [BASE address] [VERSION word] [CONFIG file.icf]
#                 [EXPORT_LIST file])
#     builds <build>/tov_images/<name>.tov (target <name>)
#   tov_link_image(name SOURCES a.c ... [BASE address] [EXPORT_LIST file])
#     only links <build>/tov_images/<name>.elf (target <name>_elf)
#   tov_sign_image(name IMAGE image KEY private.pem)
#     signs an image: <build>/tov_images/<name>.tov (target <name>)
#   tov_add_loader(name IMAGE image [APP] [SOURCES ...] [LIBS ...] [KEY key.pem])
#     a loader executable with that image's parts as its sections; with APP, its main is the
#     process entry (the run loop and the loader thread); with KEY, the loader reads only
#     images signed with the matching private key

set(TOV_IMAGE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOV_IMAGE_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR}/../image/runtime)
cmake_path(NORMAL_PATH TOV_IMAGE_RUNTIME_DIR)
set(TOV_IMAGE_DIR ${CMAKE_BINARY_DIR}/tov_images)
set(TOV_IMAGE_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/../loader/core/exports/export_list.txt)
cmake_path(NORMAL_PATH TOV_IMAGE_EXPORT_LIST)

# Non-PIC x86-64 code for a fixed base below 2 GB; nothing that needs the C library, the
# sanitizer runtimes or unwinding tables.
set(TOV_IMAGE_COMPILE_OPTIONS
  -O2 -ffreestanding -fno-pic -fno-pie -mcmodel=small -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
  -fno-sanitize=all -fcf-protection=none -fno-plt
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

# Compiles and links an image's ELF file, <build>/tov_images/<name>.elf (target <name>_elf).
function(tov_link_image name)
  cmake_parse_arguments(I "" "BASE;EXPORT_LIST" "SOURCES" ${ARGN})
  if(NOT I_BASE)
    set(I_BASE 0x4A000000)
  endif()
  if(NOT I_EXPORT_LIST)
    set(I_EXPORT_LIST ${TOV_IMAGE_EXPORT_LIST})
  endif()
  set(out ${TOV_IMAGE_DIR}/${name})
  file(MAKE_DIRECTORY ${TOV_IMAGE_DIR})

  add_custom_command(OUTPUT ${out}_stubs.S
    COMMAND ${CMAKE_COMMAND} -DLIST=${I_EXPORT_LIST} -DOUT=${out}_stubs.S
            -P ${TOV_IMAGE_CMAKE_DIR}/tov_image_stubs.cmake
    DEPENDS ${I_EXPORT_LIST} ${TOV_IMAGE_CMAKE_DIR}/tov_image_stubs.cmake
    COMMENT "Import stubs for image ${name}")
  add_library(${name}_objects OBJECT ${I_SOURCES} ${out}_stubs.S
    ${TOV_IMAGE_RUNTIME_DIR}/qamain.c ${TOV_IMAGE_RUNTIME_DIR}/crt.c
    ${TOV_IMAGE_RUNTIME_DIR}/cxx.cpp)
  target_compile_options(${name}_objects PRIVATE ${TOV_IMAGE_COMPILE_OPTIONS})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${TOV_IMAGE_RUNTIME_DIR})

  set(script ${out}.ld)
  set(TOV_IMAGE_BASE ${I_BASE})
  configure_file(${TOV_IMAGE_RUNTIME_DIR}/image.ld ${script} @ONLY)
  add_custom_command(OUTPUT ${out}.elf
    COMMAND ${CMAKE_C_COMPILER} -nostdlib -static -Wl,--emit-relocs
            -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noexecstack -Wl,-z,norelro
            -Wl,-T,${script} -o ${out}.elf $<TARGET_OBJECTS:${name}_objects> -lgcc
    DEPENDS $<TARGET_OBJECTS:${name}_objects> ${script}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking image ${name}")
  add_custom_target(${name}_elf ALL DEPENDS ${out}.elf)
endfunction()

function(tov_add_image name)
  cmake_parse_arguments(I "" "BASE;VERSION;CONFIG;EXPORT_LIST" "SOURCES" ${ARGN})
  if(NOT I_BASE)
    set(I_BASE 0x4A000000)
  endif()
  set(link_options SOURCES ${I_SOURCES} BASE ${I_BASE})
  if(I_EXPORT_LIST)
    list(APPEND link_options EXPORT_LIST ${I_EXPORT_LIST})
  endif()
  tov_link_image(${name} ${link_options})

  set(out ${TOV_IMAGE_DIR}/${name})
  set(tool_options --base ${I_BASE})
  set(tool_depends tovimage ${out}.elf)
  if(I_VERSION)
    list(APPEND tool_options --version ${I_VERSION})
  endif()
  if(I_CONFIG)
    list(APPEND tool_options --config ${I_CONFIG})
    list(APPEND tool_depends ${I_CONFIG})
  endif()
  add_custom_command(OUTPUT ${out}.tov
    COMMAND tovimage build ${out}.elf -o ${out}.tov ${tool_options}
    DEPENDS ${tool_depends}
    COMMENT "Packing image ${name}")
  add_custom_target(${name} ALL DEPENDS ${out}.tov)
endfunction()

function(tov_sign_image name)
  cmake_parse_arguments(S "" "IMAGE;KEY" "" ${ARGN})
  set(in ${TOV_IMAGE_DIR}/${S_IMAGE}.tov)
  set(out ${TOV_IMAGE_DIR}/${name}.tov)
  add_custom_command(OUTPUT ${out}
    COMMAND tovimage sign ${in} --key ${S_KEY} -o ${out}
    DEPENDS tovimage ${in} ${S_KEY}
    COMMENT "Signing image ${S_IMAGE} as ${name}")
  add_custom_target(${name} ALL DEPENDS ${out})
  add_dependencies(${name} ${S_IMAGE})
endfunction()

# The path of an image's container (tov_add_image may come later in the configure run).
function(tov_image_file image out_var)
  set(${out_var} ${TOV_IMAGE_DIR}/${image}.tov PARENT_SCOPE)
endfunction()

function(tov_add_loader name)
  cmake_parse_arguments(L "APP" "IMAGE;KEY" "SOURCES;LIBS" ${ARGN})
  if(NOT L_IMAGE)
    message(FATAL_ERROR "tov_add_loader(${name}): IMAGE is required")
  endif()
  tov_image_file(${L_IMAGE} image)
  set(parts ${CMAKE_CURRENT_BINARY_DIR}/${name}_parts.S)
  add_custom_command(OUTPUT ${parts}
    COMMAND tovimage embed ${image} -o ${parts}
    DEPENDS tovimage ${image}
    COMMENT "Embedding image ${L_IMAGE} in ${name}")
  set(entry)
  if(L_APP)
    set(entry $<TARGET_OBJECTS:tov_app_main>)
  endif()
  # The main sequence's objects come whole, as the modules' do.
  add_executable(${name} ${L_SOURCES} $<TARGET_OBJECTS:tov_start> ${entry} ${parts})
  add_dependencies(${name} ${L_IMAGE})
  # Whole: exports are bound through weak references, so every module's object file must be in
  # the link for its exports to be found.
  target_link_libraries(${name} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,tov_loader> ${L_LIBS})
  target_link_options(${name} PRIVATE
    -Wl,-T,${TOV_IMAGE_CMAKE_DIR}/tov_loader_image.ld)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
    ${TOV_IMAGE_CMAKE_DIR}/tov_loader_image.ld)
  if(L_KEY)
    tov_install_image_key(${name} ${L_KEY})
  endif()
endfunction()

# Installs a public key (or a private key's public half) in an executable's key block after
# its link.
function(tov_install_image_key target key)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND tovimage key $<TARGET_FILE:${target}> --key ${key} -o $<TARGET_FILE:${target}>
    COMMENT "Installing the image key in ${target}")
  add_dependencies(${target} tovimage)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${key})
endfunction()
