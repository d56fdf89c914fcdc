# Writes a flat program image as an array of little-endian 32-bit words, padded with zero words
# to WORDS; an image larger than that fails the build.
#   cmake -DINPUT=x.bin -DOUTPUT=x.cpp -DNAME=kProgram -DWORDS=735 -P image_words.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
math(EXPR room "${WORDS} * 4")
if(bytes GREATER room)
    message(FATAL_ERROR "${INPUT}: ${bytes} bytes, more than ${WORDS} words")
endif()
math(EXPR pad "(${room} - ${bytes}) * 2")
string(REPEAT "0" ${pad} zeros)
string(APPEND hex "${zeros}")
string(REGEX MATCHALL "........" words "${hex}")
set(body "")
foreach(w ${words})
    string(SUBSTRING ${w} 0 2 b0)
    string(SUBSTRING ${w} 2 2 b1)
    string(SUBSTRING ${w} 4 2 b2)
    string(SUBSTRING ${w} 6 2 b3)
    string(APPEND body "    0x${b3}${b2}${b1}${b0}u,\n")
endforeach()
file(WRITE ${OUTPUT}
     "// Generated from ${INPUT}; do not edit.\n"
     "#include \"camera/IspDrivers/Fennel/warp/M3Programs.h\"\n\n"
     "constinit const uint32_t ${NAME}[${WORDS}] = {\n${body}};\n")
