// The message file and the single reporting path of the system (registered
// as report_error), with the two prompts every screen uses.
//
// UTMESSAG.DAT (AFILES directory): 68-byte records; record 0 starts with the
// FileHeader (its high_water is the last message); record n is message n.
//
//  MessageRecord
//  OFFSET SIZE  FIELD
//       0    1  severity letter; "F" ends the process after the message
//       1    1  display: "W" always a window; other: one line on row 23
//       2    1  line_count: text lines in a window; 0 counts as 1
//       3   61  text, NUL-terminated, at most 60 characters; in a window a
//               format with the caller's text as its argument
//      64    4  next_record: big-endian record number of the next line, 0 none
#pragma once

#include <cstdint>

#include "runtime/hooks.h"

constexpr uint16_t MESSAGE_RECORD_SIZE = 68;
constexpr int MR_SEVERITY = 0;
constexpr int MR_DISPLAY = 1;
constexpr int MR_LINE_COUNT = 2;
constexpr int MR_TEXT = 3;
constexpr int MR_TEXT_SIZE = 61;
constexpr int MR_NEXT_RECORD = 64;

constexpr const char* MESSAGE_FILE_NAME = "UTMESSAG.DAT";
constexpr const char* NO_MESSAGE_TEXT = "Please refer to manual for error description.";

// A message record in host form.
struct MessageRecord {
  char severity;
  char display;
  uint8_t line_count;
  char text[MR_TEXT_SIZE];  // always terminated
  int32_t next_record;
};
void msg_decode(const uint8_t* bytes, MessageRecord* record);
// The stored form of record into bytes (MESSAGE_RECORD_SIZE); the text's
// field is filled with NULs after its end.
void msg_encode(const MessageRecord& record, uint8_t* bytes);

constexpr int MESSAGE_CACHE_SIZE = 20;
struct MessageCacheSlot {
  int32_t record;  // 0: empty
  MessageRecord message;
};
extern MessageCacheSlot message_cache[MESSAGE_CACHE_SIZE];
extern int16_t message_cache_loaded;
// Fills the cache from the message file (program initialisation, once).
void message_cache_load();

// Reports a message with its place; returns msg_no. Shows nothing for 0 or
// while message_line_flag is set; severity "F" ends the process.
// The system's reporting, registered as report_error (runtime/hooks.h).
int16_t msg_report_error(int16_t place, int16_t msg_no, const char* text);
// Shows record; handle is the open message file for continuation lines, or -1.
void show_message(int16_t place, int16_t msg_no, MessageRecord* record, int16_t handle,
                  const char* text);
// "Please Enter RTN To Continue:" on row 22 and one key. 0.
int16_t wait_rtn();
// "ARE YOU SURE   (Y/N)": 1 yes, 0 no.
int16_t confirm_yes_no();
