// Hands work from any thread to the UI thread, for as long as the receiving window lives.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace quorvane::gui {

// Shared between a window (which owns the QObject) and the threads that report to it.
// post() queues `fn` to run on the receiver's thread; once the window has called detach(),
// or the receiver is gone, posted work is dropped without error.
class UiPoster {
 public:
  static std::shared_ptr<UiPoster> create(QObject* receiver);

  // Callable from any thread. Returns false when the work was dropped.
  bool post(std::function<void()> fn);
  // Called by the owner on the UI thread before the receiver goes away.
  void detach();
  bool attached() const;

 private:
  explicit UiPoster(QObject* receiver) : receiver_(receiver) {}
  mutable std::mutex mu_;
  QObject* receiver_;
};

using UiPosterPtr = std::shared_ptr<UiPoster>;

}  // namespace quorvane::gui

#include <thread>

namespace quorvane::gui {

// Runs `work` on a background thread of its own (never joined), then `apply(result)` on
// the UI thread through `poster`; dropped when the window has gone away meanwhile.
template <class Work, class Apply>
void run_then_post(const UiPosterPtr& poster, Work work, Apply apply) {
  std::thread([poster, work = std::move(work), apply = std::move(apply)]() mutable {
    auto result = work();
    poster->post([apply, result]() mutable { apply(std::move(result)); });
  }).detach();
}

}  // namespace quorvane::gui
