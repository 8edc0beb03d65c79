// The result object a command returns and the response line that carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

class JsonValue;

// Values that occur in a result: texts, signed integers, booleans.
using ResultValue = std::variant<std::string, int64_t, bool>;

// Keys iterate in ascending byte order, which is the order they are encoded in.
using ResultObject = std::map<std::string, ResultValue, std::less<>>;

// The command handler: takes the command object (null when absent).
using Processor = std::function<ResultObject(const JsonValue* command)>;
