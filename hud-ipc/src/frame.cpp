/*
 * Turns a byte stream into JSON-object frames and back. FrameReader::push appends incoming bytes
 * to a buffer. next() cuts complete lines at '\n', skips blank ones and hands each remaining line
 * to parseFrameLine, which runs a SAX parse into FrameBuilder and accepts only an object. mStart
 * marks where the unconsumed bytes begin, and mScanned records how far the current partial line
 * has already been searched. encodeFrame stamps a running "seq" on an outgoing object and writes
 * it compactly with a trailing newline, and the same kMaxFrameBytes limit applies in both
 * directions.
 */
#include "tirn/hudipc/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tirn::hudipc {

namespace {

// An empty line counts as blank, because all_of over no characters is true.
bool isBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  });
}

// Builds an ordered_json value from parser events. nlohmann's own builder
// looks keys up linearly in ordered objects, which makes an object with many
// members quadratic; big objects get a key index here instead. A repeated key
// keeps its first position and takes the last value. Nesting deeper than
// kMaxNestingDepth aborts the parse.
class FrameBuilder {
public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json take() { return std::move(mRoot); }

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  // A number beyond the double range would come back as null when written
  // again; it is refused like any other malformed number.
  bool number_float(number_float_t v, const string_t &) { return std::isfinite(v) && add(Json(v)); }
  bool string(string_t &v) { return add(Json(std::move(v))); }
  bool binary(binary_t &) { return false; } // not produced by the JSON text format

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t &k) {
    mKey = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  // Objects with more members than this get an index for key lookups.
  static constexpr std::size_t kIndexFrom = 16;

  struct Level {
    Json *value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Returns the address of the stored value so that open() can make it the new top level. That
  // address stays valid because a parent container gets no new members while its child is still
  // open.
  Json *add(Json &&v) {
    if (mStack.empty()) {
      mRoot = std::move(v);
      return &mRoot;
    }
    Level &top = mStack.back();
    if (top.value->is_array()) {
      auto &arr = top.value->get_ref<Json::array_t &>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    auto &obj = top.value->get_ref<Json::object_t &>();
    if (auto *slot = findKey(top, obj)) {
      *slot = std::move(v);
      return slot;
    }
    obj.emplace_back(mKey, std::move(v));
    if (top.index)
      top.index->emplace(mKey, obj.size() - 1);
    return &obj.back().second;
  }

  // Small objects are searched linearly. Example: with 15 members and a new key, 15 + 1 is not
  // below 16, so the index is built over those 15, and add() then appends the 16th and indexes it
  // as well.
  Json *findKey(Level &level, Json::object_t &obj) {
    if (!level.index) {
      for (auto &member : obj)
        if (member.first == mKey)
          return &member.second;
      if (obj.size() + 1 < kIndexFrom)
        return nullptr;
      level.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < obj.size(); ++i)
        level.index->emplace((obj.begin() + i)->first, i);
      return nullptr;
    }
    auto it = level.index->find(mKey);
    // Indexed positions stay correct because ordered object members are only ever appended, never
    // removed or reordered.
    return it == level.index->end() ? nullptr : &(obj.begin() + it->second)->second;
  }

  bool open(Json &&container) {
    // Checked before add(), so a too-deep container is never inserted, and returning false stops
    // sax_parse.
    if (mStack.size() >= kMaxNestingDepth)
      return false;
    Json *slot = add(std::move(container));
    mStack.push_back(Level{slot, nullptr});
    return true;
  }

  bool close() {
    mStack.pop_back();
    return true;
  }

  Json mRoot;
  std::vector<Level> mStack;
  std::string mKey;
};

} // namespace

std::string_view problemName(FrameProblem problem) noexcept {
  return problem == FrameProblem::TooLong ? "TooLong" : "BadJson";
}

std::variant<Json, FrameProblem> parseFrameLine(std::string_view line) {
  FrameBuilder builder;
  bool ok = false;
  try {
    // Strict mode makes any non-whitespace after the value an error, and comments are refused.
    // Exceptions thrown by the parser or by allocation in the builder are reported as BadJson.
    ok = Json::sax_parse(line.begin(), line.end(), &builder, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception &) {
    ok = false;
  }
  if (!ok)
    return FrameProblem::BadJson;
  Json value = builder.take();
  // A scalar or array at the top level is valid JSON but not a frame.
  if (!value.is_object())
    return FrameProblem::BadJson;
  return value;
}

void FrameReader::push(std::string_view bytes) {
  // Erasing only once the consumed prefix is at least half the buffer spreads out the copy cost.
  // Example: with 100 bytes buffered and mStart at 60, the first 60 bytes are dropped. mScanned is
  // relative to mStart, so it survives the erase.
  if (mStart > 0 && mStart >= mBuffer.size() / 2)
    compact();
  mBuffer.append(bytes.data(), bytes.size());
}

void FrameReader::compact() {
  mBuffer.erase(0, mStart);
  mStart = 0;
}

FrameReader::Result FrameReader::next() {
  for (;;) {
    const char *begin = mBuffer.data() + mStart;
    const std::size_t size = mBuffer.size() - mStart;
    // Searching resumes at mScanned, so a long partial line is not rescanned after every push.
    const void *lf = std::memchr(begin + mScanned, '\n', size - mScanned);
    if (lf == nullptr) {
      mScanned = size;
      // An over-long line is reported as soon as its pending bytes exceed the limit, without
      // waiting for its newline.
      if (size > kMaxFrameBytes)
        return FrameProblem::TooLong;
      if (size == 0) {
        mBuffer.clear();
        mStart = 0;
      }
      return NeedMore{};
    }
    // The length excludes the newline. Example: "{}\n" gives 2, and mStart moves on by 3.
    const std::size_t lineLength = static_cast<const char *>(lf) - begin;
    if (lineLength > kMaxFrameBytes)
      return FrameProblem::TooLong;
    std::string_view line(begin, lineLength);
    mStart += lineLength + 1;
    mScanned = 0;
    if (isBlankLine(line))
      continue;
    auto parsed = parseFrameLine(line);
    if (auto *problem = std::get_if<FrameProblem>(&parsed))
      return *problem;
    // The line view points into mBuffer, but the parsed Json holds its own data.
    return std::move(std::get<Json>(parsed));
  }
}

// The output has no indentation, and invalid UTF-8 in strings is replaced with U+FFFD instead of
// throwing.
std::string compactText(const Json &value) {
  std::string out;
  out.reserve(kWriterInitialCapacity);
  nlohmann::detail::serializer<Json> serializer(
      nlohmann::detail::output_adapter<char, std::string>(out), ' ',
      nlohmann::detail::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
  return out;
}

// Any existing "seq" is overwritten in the caller's object. The counter advances even when the
// frame then turns out TooLong.
std::optional<FrameProblem> encodeFrame(Json &message, std::uint64_t &counter, std::string &out) {
  out.clear();
  if (!message.is_object())
    return FrameProblem::BadJson;
  ++counter;
  message["seq"] = counter;
  out.reserve(kWriterInitialCapacity);
  {
    nlohmann::detail::serializer<Json> serializer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ',
        nlohmann::detail::error_handler_t::replace);
    serializer.dump(message, false, false, 0);
  }
  // The limit is checked before the newline is added, matching the reader, whose line length also
  // excludes it.
  if (out.size() > kMaxFrameBytes) {
    out.clear();
    return FrameProblem::TooLong;
  }
  out.push_back('\n');
  return std::nullopt;
}

} // namespace tirn::hudipc
