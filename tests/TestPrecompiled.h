// What nearly every test includes: GoogleTest and the standard library.
// Compiled once per build as the tests' precompiled header; each test still
// includes what it uses, so it builds without it too
// (-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
