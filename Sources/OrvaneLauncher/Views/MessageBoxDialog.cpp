#include "Sources/OrvaneLauncher/Views/MessageBoxDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace launcher {

bool MessageBoxDialog::confirm(const Question& question) {
  QMessageBox box;
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setIcon(QMessageBox::Warning);
  box.setText(QString::fromStdString(question.message));
  box.setInformativeText(QString::fromStdString(question.informativeText));
  QPushButton* confirm =
      box.addButton(QString::fromStdString(question.confirmButton), QMessageBox::AcceptRole);
  QPushButton* cancel =
      box.addButton(QString::fromStdString(question.cancelButton), QMessageBox::RejectRole);
  box.setDefaultButton(confirm);
  box.setEscapeButton(cancel);
  box.activateWindow();
  box.exec();
  return box.clickedButton() == confirm;
}

}  // namespace launcher
