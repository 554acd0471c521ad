#include "ui_poster.h"

#include <QMetaObject>
#include <QObject>

namespace quorvane::gui {

std::shared_ptr<UiPoster> UiPoster::create(QObject* receiver) {
  return std::shared_ptr<UiPoster>(new UiPoster(receiver));
}

bool UiPoster::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!receiver_) return false;
  // Queued even when called on the UI thread, so the caller never re-enters a widget.
  // Qt discards the queued call if the receiver is destroyed before it runs.
  QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
  return true;
}

void UiPoster::detach() {
  std::lock_guard<std::mutex> lk(mu_);
  receiver_ = nullptr;
}

bool UiPoster::attached() const {
  std::lock_guard<std::mutex> lk(mu_);
  return receiver_ != nullptr;
}

}  // namespace quorvane::gui
