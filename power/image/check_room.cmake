# After an image is linked (Warden's, Raster's): what the host loads below the data segment (boot
# page, text, read-only data, patch bay) must fit the room that the data segment's offset leaves.
# The offsets come from the addresses' low 32 bits, so that an image linked in the upper region
# stays within what CMake's arithmetic takes.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()
set(low8 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
string(REGEX MATCH "[0-9a-f]*(${low8}) [A-Za-z] _plx_image_start\n" found "${symbols}")
set(start "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "[0-9a-f]*(${low8}) [A-Za-z] __init_array_end\n" found "${symbols}")
set(end "0x${CMAKE_MATCH_1}")
if(start STREQUAL "0x" OR end STREQUAL "0x")
    message(FATAL_ERROR "${ELF} lacks _plx_image_start or __init_array_end")
endif()
math(EXPR used "${end} - ${start}")
math(EXPR room "${ROOM}")
if(used GREATER room)
    file(REMOVE ${ELF} ${BIN})
    message(FATAL_ERROR "${ELF}: ${used} bytes below the data segment, more than its room of ${room}")
endif()
get_filename_component(name ${ELF} NAME)
message(STATUS "${name}: ${used} of ${room} bytes below the data segment")
