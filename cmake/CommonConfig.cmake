# Settings every target of the project shares.

add_library(proxychecker_common INTERFACE)
target_compile_features(proxychecker_common INTERFACE cxx_std_20)
target_compile_options(proxychecker_common INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(PROXYCHECKER_WERROR)
  target_compile_options(proxychecker_common INTERFACE -Werror)
endif()

# PROXYCHECKER_SANITIZER: empty, "thread", or "address" (with UBSan).
if(PROXYCHECKER_SANITIZER STREQUAL "thread")
  set(_sanitize -fsanitize=thread)
elseif(PROXYCHECKER_SANITIZER STREQUAL "address")
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(PROXYCHECKER_SANITIZER)
  message(FATAL_ERROR "PROXYCHECKER_SANITIZER must be empty, thread or address")
endif()
if(_sanitize)
  # Light optimisation and line tables only: a report needs file and line,
  # and these builds are compiled on every test run, where the optimiser and
  # full debug information cost more than the tests themselves.
  target_compile_options(proxychecker_common INTERFACE ${_sanitize} -fno-omit-frame-pointer -O1 -g1)
  target_link_options(proxychecker_common INTERFACE ${_sanitize})
endif()

# Test and fuzz code: what it checks is the product's code, built as above;
# its own code needs no optimiser and no more than line tables.
add_library(proxychecker_test_code INTERFACE)
target_compile_options(proxychecker_test_code INTERFACE -O1 -g1)

# Fuzz builds instrument all code for coverage, not only the fuzz targets.
if(PROXYCHECKER_FUZZ)
  target_compile_options(proxychecker_common INTERFACE -fsanitize=fuzzer-no-link)
endif()
