// tvadm build: the message file UTMESSAG.DAT (dialogs/messages.h). Record
// n is message n; the further lines of a message follow the last message,
// chained from its first line.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "tools/build_source.h"

namespace tvadm::build {

// Builds the message file in two passes, because numbers for further lines can only be given out
// once the highest message number is known. The first pass checks the source and collects the
// messages; the second encodes one record per line into a map by record number. The file is then
// written from record 1 upwards, whatever order the messages came in.
Bytes build_messages(const Node& list) {
  struct Msg {
    int32_t number;
    char severity;
    char display;
    uint8_t line_count;
    std::vector<std::string> lines;
  };
  std::vector<Msg> msgs;
  std::set<int32_t> seen;
  int32_t highest = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Node m = list.item(i);
    m.only({"number", "severity", "display", "line_count", "text"});
    Msg msg{};
    msg.number = static_cast<int32_t>(m.key("number").integer(1, 9999));
    if (!seen.insert(msg.number).second) m.key("number").error("message " + std::to_string(msg.number) + " is given twice");
    msg.severity = m.key("severity").letter();
    msg.display = m.has("display") ? m.key("display").letter() : 'L';
    Node text = m.key("text");
    if (text.is_array()) {
      if (text.size() == 0) text.error("needs at least one line");
      for (size_t k = 0; k < text.size(); ++k) msg.lines.push_back(text.item(k).text(MR_TEXT_SIZE - 1));
    } else {
      msg.lines.push_back(text.text(MR_TEXT_SIZE - 1));
    }
    // A given line_count is stored as it is, even if the text has another number of lines; the
    // chain does not depend on it.
    msg.line_count = m.has("line_count") ? static_cast<uint8_t>(m.key("line_count").integer(0, 255))
                                         : static_cast<uint8_t>(std::min<size_t>(msg.lines.size(), 255));
    highest = std::max(highest, msg.number);
    msgs.push_back(msg);
  }
  // Continuation lines follow the last message, in the order of the messages.
  int32_t next = highest + 1;
  std::map<int32_t, Bytes> records;
  for (const Msg& msg : msgs) {
    std::vector<int32_t> numbers{msg.number};
    // Message 1 with three lines and message 5 with two start next at 6: message 1 takes records
    // 1, 6 and 7, message 5 takes 5 and 8.
    for (size_t k = 1; k < msg.lines.size(); ++k) numbers.push_back(next++);
    for (size_t k = 0; k < msg.lines.size(); ++k) {
      MessageRecord line{};
      line.severity = msg.severity;
      line.display = msg.display;
      line.line_count = msg.line_count;
      msg.lines[k].copy(line.text, MR_TEXT_SIZE - 1);
      // 0 ends the chain, as on record 7 in that example.
      line.next_record = k + 1 < numbers.size() ? numbers[k + 1] : 0;
      Bytes r(MESSAGE_RECORD_SIZE, '\0');
      msg_encode(line, at(r, 0));
      records[numbers[k]] = r;
    }
  }
  const int32_t last = next - 1;
  Bytes file = header_record(MESSAGE_RECORD_SIZE, last + 1, static_cast<int32_t>(records.size()), last, last);
  for (int32_t n = 1; n <= last; ++n) {
    auto it = records.find(n);
    // Numbers without a message get a zeroed record, so that record n stays in place n.
    file += it != records.end() ? it->second : Bytes(MESSAGE_RECORD_SIZE, '\0');
  }
  return file;
}

}  // namespace tvadm::build
