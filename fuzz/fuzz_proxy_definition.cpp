// The definition parser with schemes over any text: no crash, no read out of
// bounds, only its own error; and a SOCKS definition it reads comes back the
// same from FormatProxyDefinition.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uProxy.h"
#include "uProxyDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Definition(reinterpret_cast<const char*>(Data), Size);
  TProxyType Type = ptUnknown;
  std::string Host, UserName, Password;
  int32_t Port = 0;
  try {
    ParseProxyURLDefinition(Definition, Type, Host, Port, UserName, Password);
  } catch (const Exception&) {
    return 0;
  }
  if (Type != ptSOCKS4 && Type != ptSOCKS5)
    return 0;
  if (Port < 1 || Port > 65535 || Host.empty())
    std::abort();
  // The writer trims as MakeProxyKey does: only parts without surrounding
  // blanks can come back unchanged.
  if (Trim(Host) != Host || Trim(UserName) != UserName || Trim(Password) != Password)
    return 0;
  TProxyType Again = ptUnknown;
  std::string Host2, UserName2, Password2;
  int32_t Port2 = 0;
  try {
    ParseProxyURLDefinition(FormatProxyDefinition(Type, Host, Port, UserName, Password), Again, Host2, Port2,
                            UserName2, Password2);
  } catch (const Exception&) {
    std::abort();
  }
  if (Again != Type || Host2 != Host || Port2 != Port || UserName2 != UserName ||
      (!UserName.empty() && Password2 != Password))
    std::abort();
  return 0;
}
