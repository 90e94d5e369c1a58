# The command's suite (tests/tools, label tools) and the module's
# (tests/python, label python) in ctest, one test per file so that ctest -j
# runs the files side by side, each against this build tree's command and
# library. tests/run_pytest.py turns a missing pytest or numpy, or a file
# whose every test skipped, into ctest's "skipped" (exit 77) with the reason.
#
# Not in cross builds: the arm64 stage runs the command's suite through an
# emulator wrapper of its own, and the module needs a library the host's
# Python can load.
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# Debian's python3 by default, where python3-pytest installs: the python3
# first on PATH may be another one (pyenv, a virtual environment) without it.
if(EXISTS /usr/bin/python3)
  set(_dc_python_default /usr/bin/python3)
else()
  find_program(_dc_python_default NAMES python3)
endif()
set(DEPTHCLOUD_TEST_PYTHON "${_dc_python_default}" CACHE FILEPATH
    "Python that runs the command's and the module's pytest suites (with pytest and numpy)")

# A suite that cannot run in this build: one test, reported skipped with why.
function(depthcloud_skip_pytest_suite label reason)
  add_test(NAME ${label} COMMAND "${CMAKE_COMMAND}" -E echo "skipped: ${reason}")
  set_tests_properties(${label} PROPERTIES LABELS ${label} SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

# depthcloud_add_pytest_suite(LABEL [ENVIRONMENT VAR=VALUE...]): every
# tests/LABEL/test_*.py as the test LABEL/test_NAME.
function(depthcloud_add_pytest_suite label)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT")
  if(NOT DEPTHCLOUD_TEST_PYTHON)
    depthcloud_skip_pytest_suite(${label} "no python3 (set DEPTHCLOUD_TEST_PYTHON)")
    return()
  endif()
  file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${label}/test_*.py")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME_WE)
    # A temporary folder of its own: pytest empties --basetemp when it starts.
    add_test(NAME ${label}/${name}
      COMMAND "${DEPTHCLOUD_TEST_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/run_pytest.py" -q -rs -p no:cacheprovider
              "--basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-${label}-${name}" "${file}"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    # No __pycache__ written into the checkout by files run side by side.
    set_tests_properties(${label}/${name} PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77
                         ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}")
  endforeach()
endfunction()

# Where this build puts the command and OpenCV contrib's registerDepth helper,
# named even when they are not built, so that the tests skip rather than find
# another build's copy in build/release.
set(_dc_tool "${PROJECT_BINARY_DIR}/tools/depthcloud/depthcloud")
if(TARGET depthcloud_tool)
  set(_dc_tool "$<TARGET_FILE:depthcloud_tool>")
endif()
set(_dc_register "${PROJECT_BINARY_DIR}/tools/depthcloud/opencv_register_depth")
if(TARGET opencv_register_depth)
  set(_dc_register "$<TARGET_FILE:opencv_register_depth>")
endif()

if(TARGET depthcloud_tool)
  set(_dc_tool_env "DEPTHCLOUD_TOOL=${_dc_tool}" "DEPTHCLOUD_OPENCV_REGISTER=${_dc_register}")
  if(TARGET rename_failure_shim)
    list(APPEND _dc_tool_env "DEPTHCLOUD_SHIM_DIR=$<TARGET_FILE_DIR:rename_failure_shim>")
  endif()
  # A sanitizer's report exits 86 or 87, never the command's 1 or 2, so that
  # a refusal that crashed or leaked fails its test.
  if(DEPTHCLOUD_SANITIZE MATCHES "address")
    list(APPEND _dc_tool_env "ASAN_OPTIONS=exitcode=86:detect_leaks=1:abort_on_error=0")
  endif()
  if(DEPTHCLOUD_SANITIZE MATCHES "undefined")
    list(APPEND _dc_tool_env "UBSAN_OPTIONS=halt_on_error=1:exitcode=87")
  endif()
  depthcloud_add_pytest_suite(tools ENVIRONMENT ${_dc_tool_env})
else()
  depthcloud_skip_pytest_suite(tools "the depthcloud command is not built (DEPTHCLOUD_BUILD_TOOLS=OFF)")
endif()

if(DEPTHCLOUD_SANITIZE)
  # An instrumented library needs its sanitizer's runtime loaded first, which
  # an ordinary python3 does not.
  depthcloud_skip_pytest_suite(python "the module's suite loads the library into python3, which a sanitized build cannot")
elseif(NOT TARGET depthcloud_python)
  depthcloud_skip_pytest_suite(python "the module's compiled part is not built (DEPTHCLOUD_BUILD_PYTHON=OFF, or no pybind11)")
else()
  set(_dc_python_env "DEPTHCLOUD_LIBRARY=$<TARGET_FILE:depthcloud>" "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
                     "DEPTHCLOUD_TOOL=${_dc_tool}")
  list(APPEND _dc_python_env "DEPTHCLOUD_EXTENSION=$<TARGET_FILE:depthcloud_python>")
  depthcloud_add_pytest_suite(python ENVIRONMENT ${_dc_python_env})
endif()
