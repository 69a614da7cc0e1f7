#include "uCheckFailure.h"

std::string CheckFailureText(TCheckFailure Failure, const std::string& Detail) {
  switch (Failure) {
    case TCheckFailure::None:
      return {};
    case TCheckFailure::BadDefinition:
      return "bad definition";
    case TCheckFailure::NoServerAddress:
      return "no address for the check server";
    case TCheckFailure::HostNotFound:
      return "host not found";
    case TCheckFailure::Refused:
      return "refused";
    case TCheckFailure::TimedOut:
      return "time-out";
    case TCheckFailure::ConnectionClosed:
      return "connection closed";
    case TCheckFailure::EmptyReply:
      return "empty reply";
    case TCheckFailure::NotHTTP:
      return "not an HTTP reply";
    case TCheckFailure::HTTPProtocol:
      return "HTTP: " + Detail;
    case TCheckFailure::NotSOCKS:
      return "SOCKS: not a SOCKS reply";
    case TCheckFailure::SOCKSClosed:
      return "SOCKS: connection closed";
    case TCheckFailure::SOCKS:
      return "SOCKS: " + Detail;
    case TCheckFailure::AuthRefused:
      return "authentication refused";
    case TCheckFailure::TLS:
      return "TLS: " + Detail;
    case TCheckFailure::UnexpectedPage:
      return "unexpected page";
    case TCheckFailure::EmptyPage:
      return "empty page";
    case TCheckFailure::KeywordNotFound:
      return "keyword not found";
    case TCheckFailure::Cancelled:
      return "cancelled";
    case TCheckFailure::ProxyStatus:
    case TCheckFailure::TargetStatus:
    case TCheckFailure::Other:
      break;
  }
  return Detail;
}
