/*
 * Turns posted work into queued calls to a QObject moved to the application's thread; even a post
 * from that thread returns before its work runs.
 */
#include "platform/ui/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace ui {

MainThread::MainThread() : context_(std::make_unique<QObject>()) {
  context_->moveToThread(QCoreApplication::instance()->thread());
}

MainThread::~MainThread() = default;

void MainThread::post(std::function<void()> work) {
  QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

}  // namespace ui
