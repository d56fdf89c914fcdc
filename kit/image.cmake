# A firmware on the kit. LINK_ADDRESS is where its first byte lies once the MMU is on.
function(kit_image name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINK_ADDRESS" "DEPS;TEST_DEPS")
    firmware_image(${name} LINKER_SCRIPT kit/boot/aarch64/kit.ld
        LINK_OPTIONS -Wl,--defsym=_plx_link_address=${arg_LINK_ADDRESS} -Wl,-z,norelro
        DEPS kit ${arg_DEPS} TEST_DEPS ${arg_TEST_DEPS})
endfunction()
