// Reading an installation source: JSON files under one directory, any part
// of which may name another file of the source ("messages": "messages.json").
// Every value is read through a Node that knows its file and its place
// (a JSON pointer), so that a fault is named where it is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvadm {

struct SourceError : std::runtime_error {
  SourceError(const std::string& file, const std::string& place, const std::string& what);
};

class Source;

class Node {
 public:
  Node();
  Node(Source* source, const nlohmann::json* value, std::string file, std::string place)
      : source_(source), value_(value), file_(std::move(file)), place_(std::move(place)) {}

  const std::string& file() const { return file_; }
  const std::string& place() const { return place_; }
  const nlohmann::json& json() const { return *value_; }

  bool is_object() const { return value_->is_object(); }
  bool is_array() const { return value_->is_array(); }
  bool is_string() const { return value_->is_string(); }

  // Members of an object; a missing required member is an error.
  Node key(const std::string& name) const;
  std::optional<Node> opt(const std::string& name) const;
  bool has(const std::string& name) const;
  // Rejects members other than these (a misspelt name would be ignored).
  void only(std::initializer_list<const char*> names) const;
  std::vector<std::string> names() const;

  size_t size() const;  // of an array
  Node item(size_t i) const;

  int64_t integer(int64_t lo, int64_t hi) const;
  // A text as the system's bytes, at most max_length of them.
  std::string text(size_t max_length) const;
  // One character; when allowed is given it must be one of them.
  char letter(const char* allowed = nullptr) const;
  bool boolean() const;

  // A text naming a .json file of the source becomes that file's contents.
  Node follow() const;

  [[noreturn]] void error(const std::string& what) const;

 private:
  Source* source_;
  const nlohmann::json* value_;
  std::string file_;
  std::string place_;
};

class Source {
 public:
  explicit Source(std::string root) : root_(std::move(root)) {}
  // The root file of the installation.
  Node load(const std::string& relative);
  bool readable(const std::string& relative) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::map<std::string, std::unique_ptr<nlohmann::json>> files_;
};

}  // namespace tvadm
