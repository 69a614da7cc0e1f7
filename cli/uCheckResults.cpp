#include "uCheckResults.h"

#include <nlohmann/json.hpp>

#include "uSysUtils.h"

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
void AppendCSVField(std::string& Text, std::string_view Field) {
  if (Field.find_first_of(",\"\r\n") == std::string_view::npos) {
    Text += Field;
    return;
  }
  Text += '"';
  for (const char C : Field) {
    if (C == '"')
      Text += '"';
    Text += C;
  }
  Text += '"';
}

// A field whose text came from outside (a list, a proxy, a site): made
// printable, and kept from being read as a formula by a spreadsheet that
// opens the file (a leading ' is the usual guard, shown by none of them).
void AppendOutsideCSVField(std::string& Text, std::string_view Field) {
  const bool Formula = !Field.empty() && std::string_view("=+-@\t\r").find(Field.front()) != std::string_view::npos;
  AppendCSVField(Text, (Formula ? "'" : "") + PrintableText(Field));
}

}  // namespace

const char* CheckModeName(TCliMode Mode) {
  switch (Mode) {
    case TCliMode::InternalServer:
      return "internal";
    case TCliMode::PublicSite:
      return "public";
    case TCliMode::Judge:
      return "judge";
    case TCliMode::PortOnly:
      break;
  }
  return "port";
}

std::string FormatCheckRecords(TCliFormat Format, TCliMode Mode, const std::vector<TCheckRecord>& Records) {
  const std::string_view ModeName = CheckModeName(Mode);
  std::string Text;
  const bool Judged = Mode == TCliMode::Judge;
  if (Format == TCliFormat::CSV)
    Text += Judged ? "definition,protocol,response_ms,mode,result,reason,judged_by,anonymity,anonymity_reason,"
                     "exit_address,country,as_number,as_name\n"
                   : "definition,protocol,response_ms,mode,result,reason,judged_by\n";
  for (const TCheckRecord& Record : Records) {
    switch (Format) {
      case TCliFormat::Plain:
        if (Record.Working) {
          Text += PrintableText(Record.Definition);
          Text += '\n';
        }
        break;
      case TCliFormat::CSV:
        AppendOutsideCSVField(Text, Record.Definition);
        Text += ',';
        AppendCSVField(Text, Record.Protocol);
        Text += ',';
        if (Record.Working)
          Text += std::to_string(Record.ResponseTime);
        Text += ',';
        Text += ModeName;
        Text += Record.Working ? ",working," : ",failed,";
        AppendOutsideCSVField(Text, Record.Reason);
        Text += ',';
        Text += Record.JudgedBy;
        if (Judged) {
          Text += ',';
          Text += Record.Judge.Anonymity;
          Text += ',';
          AppendOutsideCSVField(Text, Record.Judge.Reason);
          Text += ',';
          AppendOutsideCSVField(Text, Record.Judge.ExitAddress);
          Text += ',';
          AppendOutsideCSVField(Text, Record.Judge.Country);
          Text += ',';
          if (Record.Judge.ASNumber != 0)
            Text += std::to_string(Record.Judge.ASNumber);
          Text += ',';
          AppendOutsideCSVField(Text, Record.Judge.ASName);
        }
        Text += '\n';
        break;
      case TCliFormat::JSONLines: {
        nlohmann::ordered_json Line;
        Line["definition"] = PrintableText(Record.Definition);
        Line["protocol"] = Record.Protocol.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(Record.Protocol);
        Line["response_ms"] = Record.Working ? nlohmann::ordered_json(Record.ResponseTime) : nlohmann::ordered_json();
        Line["mode"] = ModeName;
        Line["working"] = Record.Working;
        if (!Record.Working)
          Line["reason"] = PrintableText(Record.Reason);
        Line["judged_by"] = Record.JudgedBy.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(Record.JudgedBy);
        if (Judged) {
          const auto Field = [](const std::string& Value) {
            return Value.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(PrintableText(Value));
          };
          Line["anonymity"] = Field(Record.Judge.Anonymity);
          Line["anonymity_reason"] = Field(Record.Judge.Reason);
          Line["exit_address"] = Field(Record.Judge.ExitAddress);
          Line["country"] = Field(Record.Judge.Country);
          Line["as_number"] = Record.Judge.ASNumber != 0 ? nlohmann::ordered_json(Record.Judge.ASNumber)
                                                         : nlohmann::ordered_json();
          Line["as_name"] = Field(Record.Judge.ASName);
        }
        Text += Line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        Text += '\n';
        break;
      }
    }
  }
  return Text;
}
