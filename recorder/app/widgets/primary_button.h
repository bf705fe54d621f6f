// PrimaryButton: the panel's large main button. What it does now (its role)
// is asked of a provider each time it is drawn or measured, so the look never
// goes stale when the panel's state changes between two redraws.
//
// Ownership: a Qt child of the panel's window; the provider must not outlive
// what it reads (the panel installs one that holds it weakly).
// Threading: main thread.
#pragma once

#include <QFont>
#include <QPushButton>
#include <functional>

namespace recorder {

class PrimaryButton : public QPushButton {
 public:
  enum class Role { choose, record, stop };

  explicit PrimaryButton(QWidget* parent = nullptr);

  // Asked once per drawing; when unset the role is `choose`.
  std::function<Role()> role = [] { return Role::choose; };
  Role currentRole() const { return role ? role() : Role::choose; }

  const QFont& face() const { return face_; }

  QSize sizeHint() const override;
  // The narrowest it is drawn at with its icon and title whole. A row short of
  // room may take it down to this when the owner lets it shrink; its own size
  // policy is fixed.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont face_;
};

}  // namespace recorder
