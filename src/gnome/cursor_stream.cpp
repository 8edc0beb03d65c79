#include "gnome/cursor_stream.h"

#if DESKHAND_PIPEWIRE
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace desk::gnome {
namespace {

// mutter offers cursor bitmaps up to this size and sends no metadata to a
// stream whose metadata cannot hold one.
constexpr uint32_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 384 * 384 * 4;

struct LoopDeleter {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

class PipeWireCursor;

// One monitor's stream; its events come on the loop's thread.
struct MonitorStream {
  PipeWireCursor* owner = nullptr;
  desk::Rect area;
  // The stream's width in pixels, which differs from the area's on a scaled
  // monitor; 0 until the format is known.
  uint32_t pixelWidth = 0;
  std::unique_ptr<pw_stream, StreamDeleter> stream;
  spa_hook listener{};
};

class PipeWireCursor final : public CursorStreams {
 public:
  ~PipeWireCursor() override {
    if (loop_) pw_thread_loop_stop(loop_.get());
    stopStreams();
    if (idleCheck_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_.get()), idleCheck_);
    core_.reset();
    context_.reset();
    loop_.reset();
  }

  bool open(const std::vector<CursorSource>& sources, std::string& error) {
    sources_ = sources;
    pw_init(nullptr, nullptr);
    loop_.reset(pw_thread_loop_new("deskhand-cursor", nullptr));
    if (!loop_) return failed("PipeWire: no loop", error);
    context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
    if (!context_) return failed("PipeWire: no context", error);
    idleCheck_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_.get()), onIdleCheck, this);
    if (idleCheck_ == nullptr) return failed("PipeWire: no timer", error);
    if (pw_thread_loop_start(loop_.get()) < 0) return failed("PipeWire: no thread", error);
    pw_thread_loop_lock(loop_.get());
    core_.reset(pw_context_connect(context_.get(), nullptr, 0));
    if (core_) {
      timespec every{0, kIdleCheckNs};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_.get()), idleCheck_, &every, &every, false);
    }
    pw_thread_loop_unlock(loop_.get());
    return core_ ? true : failed("PipeWire is not running in this session", error);
  }

  std::optional<desk::Point> position(std::optional<desk::Point> expected,
                                      std::chrono::milliseconds within) override {
    uint64_t reportsBefore = 0;
    bool started = false;
    {
      const std::lock_guard lock(mutex_);
      lastAsked_ = Clock::now();
      reportsBefore = reports_;
    }
    pw_thread_loop_lock(loop_.get());
    if (streams_.empty()) {
      started = true;
      if (!startStreams()) stopStreams();
    }
    pw_thread_loop_unlock(loop_.get());
    std::unique_lock lock(mutex_);
    // Streams started now report once mutter has sent its first frame.
    if (started &&
        !reported_.wait_for(lock, kFirstReportWithin, [&] { return reports_ > reportsBefore; })) {
      return std::nullopt;
    }
    if (expected) reported_.wait_for(lock, within, [&] { return latest_ == expected; });
    return latest_;
  }

  void pause() override {
    pw_thread_loop_lock(loop_.get());
    stopStreams();
    pw_thread_loop_unlock(loop_.get());
  }

 private:
  using Clock = std::chrono::steady_clock;

  static bool failed(const char* why, std::string& error) {
    error = why;
    return false;
  }

  // Under the loop's lock.
  bool startStreams() {
    for (const CursorSource& source : sources_) {
      auto monitor = std::make_unique<MonitorStream>();
      monitor->owner = this;
      monitor->area = source.area;
      monitor->stream.reset(pw_stream_new(
          core_.get(), "deskhand pointer",
          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                            PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
      if (!monitor->stream) return false;
      pw_stream_add_listener(monitor->stream.get(), &monitor->listener, &kEvents, monitor.get());
      uint8_t buffer[1024];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      const spa_pod* format = acceptedFormat(builder);
      const bool connected = pw_stream_connect(monitor->stream.get(), PW_DIRECTION_INPUT,
                                               source.node, PW_STREAM_FLAG_AUTOCONNECT, &format,
                                               1) >= 0;
      streams_.push_back(std::move(monitor));
      if (!connected) return false;
    }
    return true;
  }

  // Under the loop's lock (or with the loop stopped).
  void stopStreams() {
    for (auto& monitor : streams_) {
      spa_hook_remove(&monitor->listener);
      monitor->stream.reset();
    }
    streams_.clear();
  }

  // On the loop's thread: streams nobody asked about for a while are stopped.
  static void onIdleCheck(void* data, uint64_t) {
    auto* self = static_cast<PipeWireCursor*>(data);
    if (self->streams_.empty()) return;
    {
      const std::lock_guard lock(self->mutex_);
      if (Clock::now() - self->lastAsked_ < kKeptAfterLastQuestion) return;
    }
    self->stopStreams();
  }

  // Any size of the usual screen formats: the pixels are never read. Few
  // frames a second: each costs mutter a render, and the pointer's position
  // needs no more.
  static const spa_pod* acceptedFormat(spa_pod_builder& builder) {
    spa_rectangle usual{1280, 800};
    spa_rectangle least{1, 1};
    spa_rectangle most{16384, 16384};
    spa_fraction fewest{1, 1};
    spa_fraction enough{kFramesPerSecond, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&usual, &least, &most),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&enough, &fewest, &enough)));
  }

  // Once the format is fixed: buffers in memory, with room for the cursor.
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* monitor = static_cast<MonitorStream*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) >= 0) monitor->pixelWidth = info.size.width;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
    pw_stream_update_params(monitor->stream.get(), params, 2);
  }

  // Takes every buffer that came, keeping the newest cursor position.
  static void onProcess(void* data) {
    auto* monitor = static_cast<MonitorStream*>(data);
    while (pw_buffer* taken = pw_stream_dequeue_buffer(monitor->stream.get())) {
      const auto* cursor = static_cast<const spa_meta_cursor*>(
          spa_buffer_find_meta_data(taken->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
      if (cursor != nullptr && spa_meta_cursor_is_valid(cursor)) {
        monitor->owner->report(*monitor, cursor->position.x, cursor->position.y);
      }
      pw_stream_queue_buffer(monitor->stream.get(), taken);
    }
  }

  void report(const MonitorStream& monitor, int32_t x, int32_t y) {
    // A scaled monitor's stream counts pixels; the desktop, logical points.
    const double scale = monitor.pixelWidth > 0 && monitor.area.w > 0
                             ? static_cast<double>(monitor.area.w) / monitor.pixelWidth
                             : 1.0;
    const desk::Point at{monitor.area.x + static_cast<int32_t>(std::lround(x * scale)),
                         monitor.area.y + static_cast<int32_t>(std::lround(y * scale))};
    {
      const std::lock_guard lock(mutex_);
      latest_ = at;
      ++reports_;
    }
    reported_.notify_all();
  }

  static constexpr pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
  }();

  // How long streams started for a question may take to report, and how long
  // they run on after the last one (a host polling the pointer keeps them).
  static constexpr std::chrono::milliseconds kFirstReportWithin{1000};
  static constexpr std::chrono::seconds kKeptAfterLastQuestion{2};
  static constexpr long kIdleCheckNs = 500'000'000;
  static constexpr uint32_t kFramesPerSecond = 10;

  std::vector<CursorSource> sources_;
  std::unique_ptr<pw_thread_loop, LoopDeleter> loop_;
  std::unique_ptr<pw_context, ContextDeleter> context_;
  std::unique_ptr<pw_core, CoreDeleter> core_;
  spa_source* idleCheck_ = nullptr;
  // The loop's lock guards the streams.
  std::vector<std::unique_ptr<MonitorStream>> streams_;
  // Guards what the streams report and when the last question came.
  std::mutex mutex_;
  std::condition_variable reported_;
  std::optional<desk::Point> latest_;
  uint64_t reports_ = 0;
  Clock::time_point lastAsked_{};
};

}  // namespace

std::unique_ptr<CursorStreams> watchCursor(const std::vector<CursorSource>& sources,
                                           std::string& error) {
  auto cursor = std::make_unique<PipeWireCursor>();
  if (!cursor->open(sources, error)) return nullptr;
  return cursor;
}

}  // namespace desk::gnome

#else

namespace desk::gnome {

std::unique_ptr<CursorStreams> watchCursor(const std::vector<CursorSource>&, std::string& error) {
  error = "deskhand was built without PipeWire";
  return nullptr;
}

}  // namespace desk::gnome

#endif
