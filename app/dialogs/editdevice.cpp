/*
 * Holds the two list kinds and the dialog that edits one entry of either list. The constructor
 * binds the generated form's widgets, makes the MAC edit upper-case its input, and builds an ADD
 * and an UPDATE procedure on the caller's transaction. Find opens the device picker and copies the
 * chosen device into the edits. OK runs through done: it checks that the MAC is not blank, then
 * Store picks the procedure by EntryId, and the dialog closes only when the procedure succeeded.
 */
#include "dialogs/editdevice.h"

#include "dialogs/fieldcheck.h"
#include "dialogs/msgbox.h"
#include "dialogs/searchfordevices.h"
#include "text/translation.h"
#include "ui_editdevice.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

const TDeviceListKind WhiteListKind{"WHITE_LIST", "fmWhiteList", "White List", "Manage the Wite List",
                                    "fmEditDeviceWL"};
const TDeviceListKind BlackListKind{"BLACK_LIST", "fmBlackList", "Black List", "Manage the Black List",
                                    "fmEditDeviceBL"};

namespace {

// Upper-cases whatever reaches the edit through the keyboard or a paste; the length limit
// is the edit's own.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Nothing typed is refused. The text is upper-cased in place, so "a1:b2" becomes "A1:B2"
    // before the edit takes it.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace

TfmEditDevice::TfmEditDevice(const TDeviceListKind& kind, ibx::TIBTransaction* tr, QWidget* owner)
    : QDialog(owner), kind_(kind), ui_(std::make_unique<Ui::TfmEditDevice>()) {
    ui_->setupUi(this);
    // The language file's keys are built from this name, so each list's entry form is translated
    // under its own name, "fmEditDeviceWL" or "fmEditDeviceBL".
    setObjectName(QString::fromLatin1(kind.EntryForm));
    laTitle = ui_->laTitle;
    edMAC = ui_->edMAC;
    edName = ui_->edName;
    cbEnabled = ui_->cbEnabled;
    btFind = ui_->btFind;
    btOK = ui_->btOK;
    btCancel = ui_->btCancel;
    edMAC->setValidator(new TUpperCaseValidator(edMAC));

    // The procedure names come from the table, so "WHITE_LIST" calls WHITE_LIST_ADD and
    // WHITE_LIST_UPDATE.
    const std::string table = kind.Table;
    spAdd = std::make_unique<ibx::TIBStoredProc>();
    spAdd->SetName(u"spAdd");
    spAdd->SetDatabase(tr ? tr->DefaultDatabase() : nullptr);
    spAdd->SetTransaction(tr);
    spAdd->SetStoredProcName(table + "_ADD");
    spEdit = std::make_unique<ibx::TIBStoredProc>();
    spEdit->SetName(u"spEdit");
    spEdit->SetDatabase(tr ? tr->DefaultDatabase() : nullptr);
    spEdit->SetTransaction(tr);
    spEdit->SetStoredProcName(table + "_UPDATE");

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A failing search is shown here, so its exception does not leave the slot.
    connect(btFind, &QPushButton::clicked, this, [this] {
        try {
            btFindClick();
        } catch (const std::exception& e) {
            ShowException(this, e);
        }
    });
}

TfmEditDevice::~TfmEditDevice() = default;

void TfmEditDevice::showEvent(QShowEvent* e) {
    TranslateForm(this);
    QDialog::showEvent(e);
}

void TfmEditDevice::btFindClick() {
    TfmSearchForDevices picker(this);
    // Cancel, or a selection without a device, leaves both edits as they were.
    if (picker.exec() != QDialog::Accepted || !picker.selectedDevice())
        return;
    // setText does not go through the validator, so the address is upper-cased here to match typed
    // input.
    edMAC->setText(picker.selectedAddress().toUpper());
    edName->setText(picker.selectedCaption());
}

void TfmEditDevice::Store() {
    // EntryId 0 means the entry is not in the database yet, so the ADD procedure is used; any
    // other id updates that row.
    ibx::TIBStoredProc& sp = EntryId != 0 ? *spEdit : *spAdd;
    sp.ParamByName("MAC").SetAsWideString(edMAC->text().toStdU16String());
    sp.ParamByName("NAME").SetAsWideString(edName->text().toStdU16String());
    sp.ParamByName("ENABLED").SetAsInteger(cbEnabled->isChecked() ? 1 : 0);
    if (EntryId != 0) {
        sp.ParamByName("ID").SetAsInteger(EntryId);
        sp.ExecProc();
    } else {
        sp.ExecProc();
        // The new id is kept, so a later Store of the same dialog updates this row instead of
        // adding it a second time.
        EntryId = sp.ParamByName("ID").AsInteger();
    }
    sp.Close();
}

void TfmEditDevice::done(int r) {
    if (r == QDialog::Accepted) {
        // The procedures refuse an entry without an address; the field is named here instead.
        if (!CheckNotEmpty(this, edMAC, FieldCaption(edMAC)))
            return;
        try {
            // Store raises on a refused entry, which keeps the dialog open with the operator's
            // input intact.
            Store();
        } catch (const std::exception& e) {
            // The operator corrects the entry and retries, or cancels.
            ShowException(this, e);
            return;
        }
    }
    QDialog::done(r);
}
