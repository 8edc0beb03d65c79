// The result object a command returns and the response line that carries it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace desk {

class JsonValue;

// Values that occur in a result: texts, signed integers, booleans.
using ResultValue = std::variant<std::string, int64_t, bool>;

// A result's members in ascending byte order of their names, the order they
// are encoded in. A result holds a handful of members, so they sit in one
// sorted array rather than a tree.
class ResultObject {
 public:
  using Member = std::pair<std::string, ResultValue>;

  ResultObject() = default;
  ResultObject(std::initializer_list<Member> members) {
    for (const Member& member : members) (*this)[member.first] = member.second;
  }

  // The member named `name`, added with "" when absent.
  ResultValue& operator[](std::string_view name) {
    if (members_.empty()) members_.reserve(kTypicalMembers);
    // Members mostly come in order: they go at the end.
    if (members_.empty() || members_.back().first < name) {
      return members_.emplace_back(std::string(name), ResultValue{}).second;
    }
    const auto at = members_.begin() + (lowerBound(name) - members_.cbegin());
    if (at != members_.end() && at->first == name) return at->second;
    return members_.insert(at, Member(std::string(name), ResultValue{}))->second;
  }

  // The member named `name`, or end().
  std::vector<Member>::const_iterator find(std::string_view name) const {
    const auto at = lowerBound(name);
    return at != members_.end() && at->first == name ? at : members_.end();
  }

  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  bool operator==(const ResultObject&) const = default;

 private:
  std::vector<Member>::const_iterator lowerBound(std::string_view name) const {
    return std::lower_bound(members_.begin(), members_.end(), name,
                            [](const Member& member, std::string_view key) { return member.first < key; });
  }

  // The largest result: the response text and a rectangle.
  static constexpr std::size_t kTypicalMembers = 5;
  std::vector<Member> members_;
};

// The command handler: takes the command object (null when absent). Copied
// into every request's task, so it should hold no more than a pointer.
using CommandHandler = std::function<ResultObject(const JsonValue* command)>;

}  // namespace desk
