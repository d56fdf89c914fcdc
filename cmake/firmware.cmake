# The project's build vocabulary. A folder's CMakeLists.txt says what it is in one line:
#
#   firmware_library(kit DEPS platform)      sources of the folder, tests beside them
#   firmware_library(hub ... FOR_SIZE "^drivers/")  sources whose path in the folder matches a
#                                            pattern are built for size (-Oz) in the images
#   firmware_image(warden LINKER_SCRIPT ...) an AArch64 image (aarch64 only)
#   host_library(sim_core DEPS ...)          build-machine code: simulator, host, tools
#   host_executable(socsim DEPS ...)
#
# Sources are found by globbing the folder and its subfolders, stopping at any subfolder that has a
# CMakeLists.txt of its own. A subfolder named `native/` or `aarch64/` counts only for that target.
# `*_test.cpp` files are tests (native only), `*_bench.cpp` benchmarks and `*_fuzz.cpp` fuzz targets.

set(FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
set(FIRMWARE_COMMON_FLAGS -ffp-contract=off -fno-omit-frame-pointer -funsigned-char)

add_library(firmware_flags INTERFACE)
# Firmware has no exceptions. It has no type information in the images either; natively it keeps
# it, so that host code (tests, the simulator) may derive from firmware classes. The images' build
# still refuses any use of it.
target_compile_options(firmware_flags INTERFACE ${FIRMWARE_WARNINGS} ${FIRMWARE_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
if(NOT TARGET_FOLDER STREQUAL "native")
    target_compile_options(firmware_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
endif()
# Each function and object of an image's code has a section of its own, so that an image whose
# text is tight can leave out what nothing calls (--gc-sections) and fold identical functions
# (--icf); an image that does neither links as before.
if(TARGET_FOLDER STREQUAL "aarch64")
    target_compile_options(firmware_flags INTERFACE -ffunction-sections -fdata-sections)
endif()
target_include_directories(firmware_flags INTERFACE ${CMAKE_SOURCE_DIR})

add_library(host_flags INTERFACE)
target_compile_options(host_flags INTERFACE ${FIRMWARE_WARNINGS} ${FIRMWARE_COMMON_FLAGS})
target_include_directories(host_flags INTERFACE ${CMAKE_SOURCE_DIR})

# The native build runs under AddressSanitizer and UndefinedBehaviorSanitizer, any report fatal.
# The tools build (socsim and the benchmarks) turns them off.
option(SANITIZE "Build the native target under the sanitizers" ON)
if(TARGET_FOLDER STREQUAL "native" AND SANITIZE)
    # The vptr check stays off: firmware tells objects by a marker word read through a pointer
    # that may not point to one.
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
    if(FUZZING)
        list(APPEND sanitizer_flags -fsanitize=fuzzer-no-link)
    endif()
    target_compile_options(firmware_flags INTERFACE ${sanitizer_flags})
    target_link_options(firmware_flags INTERFACE ${sanitizer_flags})
    target_compile_options(host_flags INTERFACE ${sanitizer_flags})
    target_link_options(host_flags INTERFACE ${sanitizer_flags})
    if(FUZZING)
        # The simulator's models, hosts and rigs keep their edge counters but trace no
        # comparisons: the search is for the firmware's branches, and a model's address decode
        # compared on every access cost a booted firmware's input a third of its time. Host code
        # that a target fuzzes itself asks for the tracing back (HOST_FUZZED_SOURCES).
        target_compile_options(host_flags INTERFACE -fno-sanitize-coverage=trace-cmp)
        # Nor do they put their frames on the checker's own stacks, which a use after return
        # needs: those stacks are written a frame further each call, so a child forked from the
        # booted firmware copied a page of them every few calls, a quarter of a Vigil input's
        # time. The firmware, and host code that a target fuzzes itself, keep the check.
        target_compile_options(host_flags INTERFACE -fsanitize-address-use-after-return=never)
    endif()
endif()

# Host sources that a fuzz target searches directly: their comparisons are traced as the
# firmware's are.
function(host_fuzzed_sources)
    if(TARGET_FOLDER STREQUAL "native" AND FUZZING)
        set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
            PROPERTIES COMPILE_OPTIONS
            "-fsanitize-coverage=trace-cmp;-fsanitize-address-use-after-return=runtime")
    endif()
endfunction()

# `make coverage` builds the native tests with clang's source-based coverage on top of the
# sanitizers; each test process writes its own profile, named by the environment.
option(COVERAGE "Instrument the native build for source-based coverage" OFF)
if(TARGET_FOLDER STREQUAL "native" AND COVERAGE)
    set(coverage_flags -fprofile-instr-generate -fcoverage-mapping)
    target_compile_options(firmware_flags INTERFACE ${coverage_flags})
    target_link_options(firmware_flags INTERFACE ${coverage_flags})
    target_compile_options(host_flags INTERFACE ${coverage_flags})
    target_link_options(host_flags INTERFACE ${coverage_flags})
endif()

# Sources of `dir`, not descending into folders that are libraries of their own.
function(_firmware_sources dir out_sources out_tests out_benches out_fuzzers)
    set(sources)
    set(tests)
    set(benches)
    set(fuzzers)
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
    foreach(entry IN LISTS entries)
        get_filename_component(leaf ${entry} NAME)
        if(IS_DIRECTORY ${entry})
            if(EXISTS ${entry}/CMakeLists.txt)
                continue()
            endif()
            if((leaf STREQUAL "native" OR leaf STREQUAL "aarch64") AND NOT leaf STREQUAL TARGET_FOLDER)
                continue()
            endif()
            _firmware_sources(${entry} s t b f)
            list(APPEND sources ${s})
            list(APPEND tests ${t})
            list(APPEND benches ${b})
            list(APPEND fuzzers ${f})
        elseif(leaf MATCHES "_test\\.cpp$")
            list(APPEND tests ${entry})
        elseif(leaf MATCHES "_bench\\.cpp$")
            list(APPEND benches ${entry})
        elseif(leaf MATCHES "_fuzz\\.cpp$")
            list(APPEND fuzzers ${entry})
        elseif(leaf MATCHES "\\.(cpp|c|S)$")
            list(APPEND sources ${entry})
        endif()
    endforeach()
    set(${out_sources} ${sources} PARENT_SCOPE)
    set(${out_tests} ${tests} PARENT_SCOPE)
    set(${out_benches} ${benches} PARENT_SCOPE)
    set(${out_fuzzers} ${fuzzers} PARENT_SCOPE)
endfunction()

# One GoogleTest executable of a folder's *_test.cpp files, registered with CTest.
function(_folder_tests name tests deps)
    if(NOT TARGET_FOLDER STREQUAL "native" OR NOT tests OR FUZZING OR NOT SANITIZE)
        return()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${deps} GTest::gtest GTest::gmock GTest::gtest_main host_flags)
    set(environment
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    # A folder whose cases each run for minutes (FOLDER_TESTS_PER_CASE set before its library)
    # gives CTest one test a case, so that they run side by side and each has its own time-out.
    if(FOLDER_TESTS_PER_CASE)
        include(GoogleTest)
        gtest_discover_tests(${name}_tests TEST_PREFIX "${name}." NO_PRETTY_VALUES
            DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${environment}")
        return()
    endif()
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# An image's code off its hot paths (bring-up, set-up, commands) is built for size: the option
# comes after the build type's -O2 and so wins. The build machine's targets keep their flags.
function(_for_size sources patterns)
    if(NOT TARGET_FOLDER STREQUAL "aarch64" OR NOT patterns)
        return()
    endif()
    set(matched)
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
        foreach(pattern IN LISTS patterns)
            if(relative MATCHES "${pattern}")
                list(APPEND matched ${source})
                break()
            endif()
        endforeach()
    endforeach()
    if(matched)
        set_source_files_properties(${matched} PROPERTIES COMPILE_OPTIONS -Oz)
    endif()
endfunction()

function(_library kind name)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPS;TEST_DEPS;EXCLUDE;FOR_SIZE")
    _firmware_sources(${CMAKE_CURRENT_SOURCE_DIR} sources tests benches fuzzers)
    foreach(pattern IN LISTS arg_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    _for_size("${sources}" "${arg_FOR_SIZE}")
    if(kind STREQUAL "firmware")
        set(flags firmware_flags)
    else()
        set(flags host_flags)
    endif()
    # The flags stay with the library's own sources: a host library that uses firmware code keeps
    # its exceptions, and firmware keeps none.
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PRIVATE ${flags} PUBLIC ${arg_DEPS})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${arg_DEPS})
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    endif()
    _folder_tests(${name} "${tests}" "${arg_TEST_DEPS}")
    set_property(GLOBAL APPEND PROPERTY PROJECT_BENCHES ${benches})
    set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZERS ${fuzzers})
    foreach(f IN LISTS fuzzers)
        set_property(GLOBAL PROPERTY FUZZ_DEPS_${f} ${name} ${arg_TEST_DEPS})
    endforeach()
    foreach(b IN LISTS benches)
        set_property(GLOBAL PROPERTY BENCH_DEPS_${b} ${name} ${arg_TEST_DEPS})
    endforeach()
endfunction()

# Firmware code: no exceptions or RTTI, built for both targets.
function(firmware_library name)
    _library(firmware ${name} ${ARGN})
endfunction()

# Build-machine code (simulator, host, tools): native only.
function(host_library name)
    if(NOT TARGET_FOLDER STREQUAL "native")
        return()
    endif()
    _library(host ${name} ${ARGN})
endfunction()

function(host_executable name)
    if(NOT TARGET_FOLDER STREQUAL "native")
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPS")
    _firmware_sources(${CMAKE_CURRENT_SOURCE_DIR} sources tests benches fuzzers)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE host_flags ${arg_DEPS})
    _folder_tests_exe(${name} "${tests}" "${arg_DEPS}")
endfunction()

function(_folder_tests_exe name tests deps)
    if(NOT tests OR FUZZING OR NOT SANITIZE)
        return()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main host_flags)
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
endfunction()

# Scenarios of one firmware (tests/<firmware>/), each case in a process of its own so that the
# native firmware starts with fresh memory, run on both kinds of core.
#
#   scenario_tests(probe DEPS probe sim_probe)
#
# TIMEOUT gives the cases more seconds than the default, for a firmware whose long cases run
# minutes of virtual time on the emulated core. COSTS lists pairs of a regular expression and the
# seconds the cases whose names match it take on a loaded machine (the first match counts): ctest
# starts the costliest cases first, so that on a fresh build, with no timings of its own yet, a long
# case does not start last and keep the run going on one processor.
#
#   scenario_tests(lumen ... COSTS "WidePhaseFocus\\..*/Emulated" 480 "/Emulated$" 30)
function(scenario_tests name)
    if(NOT TARGET_FOLDER STREQUAL "native" OR FUZZING OR NOT SANITIZE)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "DEPS;COSTS")
    set(timeout)
    if(arg_TIMEOUT)
        set(timeout TIMEOUT ${arg_TIMEOUT})
    endif()
    _firmware_sources(${CMAKE_CURRENT_SOURCE_DIR} sources tests benches fuzzers)
    add_executable(${name}_scenarios ${sources} ${tests})
    target_link_libraries(${name}_scenarios PRIVATE ${arg_DEPS} sim_scenario sim_scenario_main GTest::gtest
        host_flags)
    include(GoogleTest)
    gtest_discover_tests(${name}_scenarios TEST_PREFIX "${name}." NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 PROPERTIES ${timeout} ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(arg_COSTS)
        _scenario_costs(${name}_scenarios ${arg_COSTS})
    endif()
endfunction()

# The cases are listed only when ctest runs (the program lists them), so their costs are set then:
# a script run after the listing gives each listed case the cost of the first pattern it matches.
function(_scenario_costs program)
    list(LENGTH ARGN n)
    math(EXPR odd "${n} % 2")
    if(n EQUAL 0 OR odd)
        message(FATAL_ERROR "${program}: COSTS takes pairs of a pattern and seconds")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${program}_costs.cmake")
    set(body "foreach(case IN LISTS ${program}_TESTS)\n")
    while(ARGN)
        list(POP_FRONT ARGN pattern seconds)
        if(NOT seconds MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${program}: the cost of '${pattern}' is not whole seconds: ${seconds}")
        endif()
        string(APPEND body "    if(case MATCHES [==[${pattern}]==])\n"
            "        set_tests_properties(\"\${case}\" PROPERTIES COST ${seconds})\n"
            "        continue()\n    endif()\n")
    endwhile()
    string(APPEND body "endforeach()\n")
    file(GENERATE OUTPUT ${script} CONTENT "${body}")
    # After the listing, which gtest_discover_tests put on this folder's list first.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# A freestanding AArch64 image: build/images/<name>.elf, and beside it <name>.bin, the bytes that
# the host loads. NO_STATIC_INITIALISERS makes the link fail when anything needs a constructor at
# start-up (the image's boot runs none).
function(firmware_image name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_STATIC_INITIALISERS" "LINKER_SCRIPT"
        "DEPS;TEST_DEPS;LINK_OPTIONS")
    if(NOT TARGET_FOLDER STREQUAL "aarch64")
        return()
    endif()
    _firmware_sources(${CMAKE_CURRENT_SOURCE_DIR} sources tests benches fuzzers)
    set(images ${CMAKE_SOURCE_DIR}/build/images)
    add_executable(${name}.elf ${sources})
    set_target_properties(${name}.elf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${images}
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/${arg_LINKER_SCRIPT})
    target_link_libraries(${name}.elf PRIVATE firmware_flags ${arg_DEPS} image_runtime)
    target_link_options(${name}.elf PRIVATE -T ${CMAKE_SOURCE_DIR}/${arg_LINKER_SCRIPT} ${arg_LINK_OPTIONS})
    set(check "")
    if(arg_NO_STATIC_INITIALISERS)
        set(check -DNO_STATIC_INITIALISERS=ON)
    endif()
    add_custom_command(TARGET ${name}.elf POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DELF=${images}/${name}.elf -DBIN=${images}/${name}.bin
            -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF} ${check}
            -P ${CMAKE_SOURCE_DIR}/cmake/aarch64/finish_image.cmake
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY PROJECT_IMAGES ${name}.elf)
endfunction()

# Adds every folder below the source tree that has a CMakeLists.txt, shallowest first.
function(firmware_add_all_folders)
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt)
    set(dirs)
    foreach(l IN LISTS lists)
        if(l MATCHES "^(build|\\.git|\\.cache)/")
            continue()
        endif()
        get_filename_component(d ${l} DIRECTORY)
        string(REGEX MATCHALL "/" slashes "${d}")
        list(LENGTH slashes depth)
        list(APPEND dirs "${depth}|${d}")
    endforeach()
    list(SORT dirs)
    foreach(entry IN LISTS dirs)
        string(REGEX REPLACE "^[0-9]+\\|" "" d "${entry}")
        add_subdirectory(${d})
    endforeach()
    # Benchmarks and fuzz targets, gathered from every library.
    if(TARGET_FOLDER STREQUAL "native")
        get_property(benches GLOBAL PROPERTY PROJECT_BENCHES)
        # `benches` and `fuzzers` build them all; tools/bench.sh and tools/fuzz.sh find them in
        # bench/ and fuzz/ of the build folder.
        add_custom_target(benches)
        foreach(b IN LISTS benches)
            get_filename_component(n ${b} NAME_WE)
            get_property(deps GLOBAL PROPERTY BENCH_DEPS_${b})
            add_executable(${n} ${b})
            target_link_libraries(${n} PRIVATE ${deps} host_flags)
            set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
            add_dependencies(benches ${n})
        endforeach()
        # The fuzz build instruments them for search; the sanitized native build links the same
        # targets to replay their corpus, the folder `corpus/<target>` beside each, as a test.
        add_custom_target(fuzzers)
        if(FUZZING OR SANITIZE)
            get_property(fuzzers GLOBAL PROPERTY PROJECT_FUZZERS)
            foreach(f IN LISTS fuzzers)
                get_filename_component(n ${f} NAME_WE)
                get_filename_component(d ${f} DIRECTORY)
                get_property(deps GLOBAL PROPERTY FUZZ_DEPS_${f})
                add_executable(${n} ${f})
                target_link_libraries(${n} PRIVATE ${deps} host_flags)
                target_link_options(${n} PRIVATE -fsanitize=fuzzer)
                set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
                add_dependencies(fuzzers ${n})
                if(NOT FUZZING AND IS_DIRECTORY ${d}/corpus/${n})
                    add_test(NAME fuzz.${n} COMMAND ${n} -runs=0 ${d}/corpus/${n})
                    set_tests_properties(fuzz.${n} PROPERTIES ENVIRONMENT
                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
                endif()
            endforeach()
        endif()
    endif()
endfunction()
