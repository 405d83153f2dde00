# Writes the build-information header read by the build report. Run at every build
# (cmake -P); rewrites the header only when the recorded data changed.
# Inputs: OUT, SOURCE_DIR, GIT, VERSION, COMPILER_VERSION, TARGET, PROFILE.

set(ENV{TZ} "UTC")

function(git_text var)
  set(${var} "" PARENT_SCOPE)
  if(NOT GIT)
    return()
  endif()
  execute_process(COMMAND ${GIT} ${ARGN}
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(${var} "${out}" PARENT_SCOPE)
  endif()
endfunction()

git_text(commit_sha rev-parse HEAD)
git_text(commit_branch rev-parse --abbrev-ref HEAD)
git_text(commit_describe describe --always --tags)
git_text(commit_time -c log.showSignature=false log -1 --format=%cd
  --date=format-local:%Y-%m-%dT%H:%M:%S)
if(NOT commit_time STREQUAL "")
  # The commit time has whole seconds.
  set(commit_time "${commit_time}.000000000Z")
endif()

set(key "${VERSION}|${commit_sha}|${commit_branch}|${commit_describe}|${commit_time}|${COMPILER_VERSION}|${TARGET}|${PROFILE}")
string(REPLACE "\n" " " key "${key}")
if(EXISTS "${OUT}")
  file(STRINGS "${OUT}" old_key_line LIMIT_COUNT 1 REGEX "^// key: ")
  if(old_key_line STREQUAL "// key: ${key}")
    return()
  endif()
endif()

string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%S.%f" UTC)
set(build_time "${build_time}000Z")

function(c_string var value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(body "// key: ${key}\n// Generated at build time; do not edit.\n#pragma once\n\nnamespace orv::py::build_info {\n")
foreach(pair
    "version;${VERSION}"
    "build_time;${build_time}"
    "commit_time;${commit_time}"
    "commit_branch;${commit_branch}"
    "commit_sha;${commit_sha}"
    "commit_describe;${commit_describe}"
    "compiler_version;${COMPILER_VERSION}"
    "target;${TARGET}"
    "profile;${PROFILE}")
  list(GET pair 0 name)
  list(LENGTH pair n)
  if(n GREATER 1)
    list(GET pair 1 value)
  else()
    set(value "")
  endif()
  c_string(literal "${value}")
  string(APPEND body "inline constexpr const char* ${name} = ${literal};\n")
endforeach()
string(APPEND body "}  // namespace orv::py::build_info\n")
file(WRITE "${OUT}" "${body}")
