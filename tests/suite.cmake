# panel_test_suite(<prefix> TESTS <name>_test.cpp... LIBRARIES <libraries...>): each test file
# becomes the test program <prefix>_<name>_test, its cases discovered one by one so that ctest
# runs them in parallel.
function(panel_test_suite prefix)
    cmake_parse_arguments(suite "" "" "TESTS;LIBRARIES" ${ARGN})
    foreach(src ${suite_TESTS})
        get_filename_component(name ${src} NAME_WE)
        set(target ${prefix}_${name})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${suite_LIBRARIES} testsupport testsupport_shm_sweep
                              GTest::gtest_main GTest::gmock)
        target_include_directories(${target} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
    endforeach()
endfunction()

# panel_intercom_test_suite(<prefix> TESTS ... LIBRARIES ...): the same, for suites whose tests may
# also run the whole intercom program, its board simulator and the broker launcher against a real
# broker.
function(panel_intercom_test_suite prefix)
    panel_test_suite(${prefix} ${ARGN})
    cmake_parse_arguments(suite "" "" "TESTS;LIBRARIES" ${ARGN})
    foreach(src ${suite_TESTS})
        get_filename_component(name ${src} NAME_WE)
        target_compile_definitions(${prefix}_${name} PRIVATE
            INTERCOM_PROGRAM="$<TARGET_FILE:ZorIntercomeV1>"
            BOARD_SIMULATOR="$<TARGET_FILE:BoardSimulator>"
            POSTREL="$<TARGET_FILE:Postrel>")
        add_dependencies(${prefix}_${name} ZorIntercomeV1 BoardSimulator Postrel)
    endforeach()
endfunction()
