# After an image is linked: refuse static initialisers where the image's boot runs none, then
# write the flat binary that the host loads beside the .elf.
if(NO_STATIC_INITIALISERS)
    execute_process(COMMAND ${READELF} -S -W ${ELF} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot read the sections of ${ELF}")
    endif()
    string(REGEX MATCH "\\.init_array +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)" found "${sections}")
    if(found AND NOT CMAKE_MATCH_1 MATCHES "^0+$")
        file(REMOVE ${ELF} ${BIN})
        message(FATAL_ERROR "${ELF} has static initialisers (.init_array is 0x${CMAKE_MATCH_1} bytes), "
            "but its boot runs none: make the data constinit")
    endif()
endif()
execute_process(COMMAND ${OBJCOPY} -O binary ${ELF} ${BIN} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot write ${BIN}")
endif()
