// Reading an installation source (see source.h).
#include "tools/source.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/cli.h"

namespace tvadm {

using nlohmann::json;

SourceError::SourceError(const std::string& file, const std::string& place, const std::string& what)
    : std::runtime_error(file + ": " + (place.empty() ? std::string("(top)") : place) + ": " + what) {}

namespace {

std::string escape_pointer(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string kind_of(const json& j) {
  switch (j.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a text";
    case json::value_t::boolean: return "true or false";
    case json::value_t::null: return "null";
    default: return "a number";
  }
}

const json& null_value() {
  static const json value;
  return value;
}

}  // namespace

Node::Node() : source_(nullptr), value_(&null_value()), file_(), place_() {}

void Node::error(const std::string& what) const { throw SourceError(file_, place_, what); }

Node Node::key(const std::string& name) const {
  if (!value_->is_object()) error("must be an object, not " + kind_of(*value_));
  auto it = value_->find(name);
  if (it == value_->end()) error("\"" + name + "\" is missing");
  return Node(source_, &*it, file_, place_ + "/" + escape_pointer(name));
}

std::optional<Node> Node::opt(const std::string& name) const {
  if (!has(name)) return std::nullopt;
  return key(name);
}

bool Node::has(const std::string& name) const {
  if (!value_->is_object()) error("must be an object, not " + kind_of(*value_));
  return value_->contains(name);
}

void Node::only(std::initializer_list<const char*> names) const {
  if (!value_->is_object()) error("must be an object, not " + kind_of(*value_));
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    bool known = std::any_of(names.begin(), names.end(),
                             [&](const char* n) { return it.key() == n; });
    if (!known) {
      std::string list;
      for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + n;
      Node(source_, &*it, file_, place_ + "/" + escape_pointer(it.key()))
          .error("unknown member \"" + it.key() + "\" (known: " + list + ")");
    }
  }
}

std::vector<std::string> Node::names() const {
  if (!value_->is_object()) error("must be an object, not " + kind_of(*value_));
  std::vector<std::string> out;
  for (auto it = value_->begin(); it != value_->end(); ++it) out.push_back(it.key());
  return out;
}

size_t Node::size() const {
  if (!value_->is_array()) error("must be an array, not " + kind_of(*value_));
  return value_->size();
}

Node Node::item(size_t i) const {
  if (!value_->is_array()) error("must be an array, not " + kind_of(*value_));
  return Node(source_, &(*value_)[i], file_, place_ + "/" + std::to_string(i));
}

int64_t Node::integer(int64_t lo, int64_t hi) const {
  int64_t v = 0;
  const std::string range = " is outside " + std::to_string(lo) + ".." + std::to_string(hi);
  if (value_->is_number_unsigned()) {
    // Above the signed range it would come back negative.
    const auto u = value_->get<uint64_t>();
    if (u > static_cast<uint64_t>(hi < 0 ? 0 : hi)) error(std::to_string(u) + range);
    v = static_cast<int64_t>(u);
  } else if (value_->is_number_integer()) {
    v = value_->get<int64_t>();
  } else if (value_->is_number_float()) {
    double d = value_->get<double>();
    if (d != std::trunc(d)) error("must be a whole number");
    // Only a number inside the range is converted: beyond int64 it has no value.
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) error(value_->dump() + range);
    v = static_cast<int64_t>(d);
  } else {
    error("must be a number, not " + kind_of(*value_));
  }
  if (v < lo || v > hi) error(std::to_string(v) + range);
  return v;
}

std::string Node::text(size_t max_length) const {
  if (!value_->is_string()) error("must be a text, not " + kind_of(*value_));
  std::string bytes;
  if (!utf8_to_bytes(value_->get<std::string>(), &bytes))
    error("holds a character above U+00FF (texts are single bytes)");
  if (bytes.size() > max_length)
    error("is " + std::to_string(bytes.size()) + " characters long; at most " +
          std::to_string(max_length) + " fit");
  if (bytes.find('\0') != std::string::npos) error("must not hold a NUL character");
  return bytes;
}

char Node::letter(const char* allowed) const {
  std::string t = text(1);
  if (t.size() != 1) error("must be one character");
  if (allowed != nullptr && std::string(allowed).find(t[0]) == std::string::npos)
    error("\"" + bytes_to_utf8(t) + "\" is not one of \"" + allowed + "\"");
  return t[0];
}

bool Node::boolean() const {
  if (!value_->is_boolean()) error("must be true or false, not " + kind_of(*value_));
  return value_->get<bool>();
}

Node Node::follow() const {
  if (!value_->is_string()) return *this;
  const std::string name = value_->get<std::string>();
  if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
    error("must name a .json file of the source, or hold the data itself");
  if (name.find("..") != std::string::npos || name[0] == '/')
    error("must name a file inside the source directory: " + name);
  if (!source_->readable(name)) error("names " + name + ", which cannot be read");
  return source_->load(name);
}

bool Source::readable(const std::string& relative) const {
  std::ifstream in(root_ + "/" + relative, std::ios::binary);
  return static_cast<bool>(in);
}

Node Source::load(const std::string& relative) {
  auto it = files_.find(relative);
  if (it == files_.end()) {
    std::ifstream in(root_ + "/" + relative, std::ios::binary);
    if (!in) throw SourceError(relative, "", "cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = std::make_unique<json>();
    try {
      *parsed = json::parse(ss.str());
    } catch (const json::exception& e) {
      // "[json.exception.parse_error.101] parse error at line 3, column 5: ...",
      // or a number no double holds: "[json.exception.out_of_range.406]
      // number overflow parsing '1e999'".
      std::string what = e.what();
      if (size_t p = what.find("] "); what.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
        what = what.substr(p + 2);
      throw SourceError(relative, "", what);
    }
    it = files_.emplace(relative, std::move(parsed)).first;
  }
  return Node(this, it->second.get(), relative, "");
}

}  // namespace tvadm
