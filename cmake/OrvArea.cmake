# One static library per source area (src/<area>), one GoogleTest binary per area
# (tests/cpp/<area>) and one benchmark binary per area (bench/<area>).
#
# An area links every area before it in ORV_AREAS plus the third-party targets named in
# ORV_DEPS_<area>. An area with its own CMakeLists.txt defines target orv_<area> itself.

set(ORV_DEPS_base fmt::fmt Boost::boost)
set(ORV_DEPS_serde PkgConfig::YAML PkgConfig::RE2)
set(ORV_DEPS_log spdlog::spdlog)
set(ORV_DEPS_sim PkgConfig::CRYPTOPP Threads::Threads)
set(ORV_DEPS_ledra PkgConfig::TOMLPP PkgConfig::LIBPQ PkgConfig::MARIADB CURL::libcurl)

function(orv_add_area area)
  set(dir ${CMAKE_SOURCE_DIR}/src/${area})
  set(target orv_${area})
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/src/${area})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      add_library(${target} STATIC ${sources})
      target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
      target_compile_options(${target} PRIVATE ${ORV_WARNINGS})
      set(scope PUBLIC)
    else()
      add_library(${target} INTERFACE)
      target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
      set(scope INTERFACE)
    endif()
    target_link_libraries(${target} ${scope} ${ORV_LINKED_AREAS} ${ORV_DEPS_${area}})
  endif()
  # Every later area links this one.
  set(ORV_LINKED_AREAS ${ORV_LINKED_AREAS} ${target} PARENT_SCOPE)
endfunction()

set(ORV_TEST_SHARDS 4 CACHE STRING "How many ctest tests each C++ test binary runs as")

function(orv_add_area_tests area)
  set(dir ${CMAKE_SOURCE_DIR}/tests/cpp/${area})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${area})
  # The oracles of differential tests (*_oracle.cpp) hold no code under test and do most of their
  # tests' work: they are compiled optimised in every build, so that they run fast where the code
  # under test does not (the sanitized Debug build).
  file(GLOB_RECURSE oracles CONFIGURE_DEPENDS ${dir}/*_oracle.cpp)
  if(oracles)
    set_source_files_properties(${oracles} PROPERTIES COMPILE_OPTIONS -O2)
  endif()
  add_executable(${target} ${sources})
  if(TARGET orv_${area})
    target_link_libraries(${target} PRIVATE orv_${area})
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${target} PRIVATE ${ORV_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    ORV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  # The binary runs as ORV_TEST_SHARDS tests of ctest, each with its share of the binary's tests
  # (gtest's sharding deals them out in turn), so that `ctest -j` spreads a long binary over the
  # cores instead of waiting for it on one.
  math(EXPR last "${ORV_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}.${shard} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${target}.${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ORV_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

function(orv_add_area_bench area)
  set(dir ${CMAKE_SOURCE_DIR}/bench/${area})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target bench_${area})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE orv_${area} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${target} PRIVATE
    ORV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
endfunction()
