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
