# panel_test_suite(<prefix> <libraries...>): every <name>_test.cpp of the calling folder becomes the
# test program <prefix>_<name>_test, its cases discovered one by one so that ctest runs them in parallel.
function(panel_test_suite prefix)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        set(target ${prefix}_${name})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARGN} testsupport GTest::gtest_main GTest::gmock)
        target_include_directories(${target} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
    endforeach()
endfunction()

# panel_intercom_test_suite(<prefix> <libraries...>): the same, for suites whose tests may also run
# the whole intercom program, its board simulator and the broker launcher against a real broker.
function(panel_intercom_test_suite prefix)
    panel_test_suite(${prefix} ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        target_compile_definitions(${prefix}_${name} PRIVATE
            INTERCOM_PROGRAM="$<TARGET_FILE:ZorIntercomeV1>"
            BOARD_SIMULATOR="$<TARGET_FILE:BoardSimulator>"
            POSTREL="$<TARGET_FILE:Postrel>")
        add_dependencies(${prefix}_${name} ZorIntercomeV1 BoardSimulator Postrel)
    endforeach()
endfunction()
