// From what a keyboard or terminal sends to the keys the screens act on.
// Each station configures the sequences of its sixteen special keys
// (StationConfig key sequences 0 to 15, 25-byte fields of at most 24
// characters); a sequence is recognised character by character, and one
// that matches no key is handed on as the ordinary keys it was made of.
#include "screen/keys.h"

#include "runtime/bytes.h"
#include "runtime/station.h"
#include "screen/console.h"

namespace {

struct KeyEntry {
  int16_t code;
  int16_t sequence;  // key sequence number in the StationConfig
};

// Searched in this order.
constexpr KeyEntry KEY_TABLE[KEY_SEQ_COUNT] = {
    {KEY_UP, 0},   {KEY_DOWN, 1},  {KEY_LEFT, 2},  {KEY_RIGHT, 3}, {KEY_F1, 4},
    {KEY_F2, 5},   {KEY_F3, 6},    {KEY_F4, 7},    {KEY_F5, 8},    {KEY_F6, 9},
    {KEY_F7, 10},  {KEY_F8, 11},   {KEY_F9, 12},   {KEY_BACKSPACE, 14},
    {KEY_DELETE, 13}, {KEY_ESCAPE, 15},
};

// The characters of the sequence being read; while a replay is pending,
// positions replay_index up to replay_end - 1 are still to be delivered.
uint8_t seq_buffer[KEY_SEQ_BUFFER];
int16_t replay_index = 0;
int16_t replay_end = 0;

const uint8_t* sequence_of(const KeyEntry& e) {
  return station_config.bytes + SC_KEY_SEQ + e.sequence * SC_SEQ_SIZE;
}

int sequence_length(const KeyEntry& e) {
  const uint8_t* s = sequence_of(e);
  int n = 0;
  while (n < SC_SEQ_SIZE - 1 && s[n] != 0) ++n;
  return n;
}

void end_sequence() {
  bytes_fill(seq_buffer, 0, sizeof seq_buffer);
  replay_index = 0;
  replay_end = 0;
}

}  // namespace

void kbd_seq_reset() { end_sequence(); }

int16_t kbd_read_key() {
  if (replay_index > 0) {
    if (replay_index < replay_end) return seq_buffer[replay_index++];
    end_sequence();
  }
  const int16_t key = get_key(0);
  for (const KeyEntry& e : KEY_TABLE) {
    const int length = sequence_length(e);
    if (length == 0) continue;  // a key the station has not configured
    // Low 7 bits: a stored 128 stands for the 0 that starts a PC extended key.
    if ((sequence_of(e)[0] & 0x7F) != (key & 0x7F)) continue;
    if (length == 1) return e.code;
    return kbd_translate_seq(key);
  }
  return key;
}

int16_t kbd_translate_seq(int16_t first) {
  end_sequence();
  seq_buffer[0] = static_cast<uint8_t>(first & 0xFF);
  for (int i = 1; i < SC_SEQ_SIZE - 1; ++i) {
    const auto key = static_cast<uint8_t>(get_key(0) & 0xFF);
    seq_buffer[i] = key;
    bool known = false;
    for (const KeyEntry& e : KEY_TABLE) {
      if (sequence_length(e) > i && sequence_of(e)[i] == key) {
        known = true;
        break;
      }
    }
    if (!known) {
      replay_index = 1;
      replay_end = static_cast<int16_t>(i + 1);
      return first;
    }
    for (const KeyEntry& e : KEY_TABLE) {
      if (sequence_length(e) == i + 1 && bytes_compare(sequence_of(e) + 1, seq_buffer + 1, static_cast<size_t>(i)) == 0) {
        end_sequence();
        return e.code;
      }
    }
  }
  // Every known key matched as far as a field reaches, yet none matched
  // whole: hand on what was read.
  replay_index = 1;
  replay_end = SC_SEQ_SIZE - 1;
  return first;
}
