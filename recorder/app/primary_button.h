// PrimaryButton: the panel's main button. Its role (what a press does now) is
// asked of a callback each time it is drawn, so it never goes stale.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QPushButton>
#include <functional>

namespace recorder {

class PrimaryButton : public QPushButton {
 public:
  enum class Role { choose, record, stop };

  explicit PrimaryButton(QWidget* parent = nullptr);

  std::function<Role()> role;

  Role currentRole() const { return role ? role() : Role::choose; }
};

}  // namespace recorder
