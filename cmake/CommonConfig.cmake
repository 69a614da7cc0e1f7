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
  target_compile_options(proxychecker_common INTERFACE ${_sanitize} -fno-omit-frame-pointer -g)
  target_link_options(proxychecker_common INTERFACE ${_sanitize})
endif()

# Fuzz builds instrument all code for coverage, not only the fuzz targets.
if(PROXYCHECKER_FUZZ)
  target_compile_options(proxychecker_common INTERFACE -fsanitize=fuzzer-no-link)
endif()
