// The drivers a scan found, for the person to pick one: each row shows the driver's name and
// path; a driver this program cannot load is shown greyed with the reason and cannot be picked.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <optional>
#include <vector>

#include "pkcs11/pkcs11_auto_detector.hpp"

namespace tavrel::ui {

class DetectedDriversDialog : public QDialog {
    Q_OBJECT
public:
    DetectedDriversDialog(std::vector<pkcs11::DetectedDriver> drivers, QWidget *parent = nullptr);

    // Opens the dialog and gives the driver chosen, or none when it was cancelled.
    static std::optional<pkcs11::DetectedDriver> choose(QWidget *parent,
                                                        const std::vector<pkcs11::DetectedDriver> &drivers);

    std::optional<pkcs11::DetectedDriver> chosen() const { return chosen_; }
    // The row of the driver at `index` (in the order found).
    QPushButton *row(std::size_t index) const { return rows_.at(index); }

private:
    std::vector<pkcs11::DetectedDriver> drivers_;
    std::vector<QPushButton *> rows_;
    std::optional<pkcs11::DetectedDriver> chosen_;
};

}  // namespace tavrel::ui
