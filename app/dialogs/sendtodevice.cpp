/*
 * Sends one file to a chosen Bluetooth device over the object push client. Find stores the
 * device's address, and the folder button picks the file. Send checks both, takes the first radio
 * and starts Connect. From then on the client's events drive the rest: a connect starts the OBEX
 * connect, the OBEX connect opens the file and starts Put, progress moves the bar, and the Put's
 * completion sets the status and disconnects. The controls stay disabled from a started Connect
 * until the disconnect handler re-enables them. The destructor clears every handler before its
 * final Disconnect.
 */
#include "dialogs/sendtodevice.h"

#include "campaigns/filecamp.h"
#include "dialogs/msgbox.h"
#include "dialogs/searchfordevices.h"
#include "text/strings.h"
#include "text/translation.h"
#include "ui_sendtodevice.h"
#include "vcl/Streams.h"
#include "vyrErrors.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <limits>

// Every "%s" is replaced, so "A %s B" with "x" gives "A x B". Text without "%s" comes back
// unchanged.
QString TextWithArgument(const QString& text, const QString& argument) {
    QString out = text;
    return out.replace(QStringLiteral("%s"), argument);
}

TfmSendToDevice::TfmSendToDevice(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TfmSendToDevice>()) {
    ui_->setupUi(this);
    laStatus = ui_->laStatus;
    edDevice = ui_->edDevice;
    edFile = ui_->edFile;
    sbLoad = ui_->sbLoad;
    btFind = ui_->btFind;
    btSend = ui_->btSend;
    btOK = ui_->btOK;
    ProgressBar = ui_->ProgressBar;
    sbLoad->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));

    // The same choice of files as for a campaign.
    OpenDialog = CampaignFileDialog();

    vyrBluetoothDiscovery.SetName(u"vyrBluetoothDiscovery");
    vyrOPPClient.SetName(u"vyrOPPClient");
    vyrOPPClient.SetTransport(vyr::ctBluetooth);
    vyrOPPClient.SetConnectTimeout(20000);
    vyr::TvyrClientBluetoothParams* bt = vyrOPPClient.BluetoothParams();
    bt->SetAuthentication(false);
    bt->SetEncryption(false);
    bt->SetChannel(0);
    vyr::TvyrClientOBEXParams* obex = vyrOPPClient.OBEXParams();
    obex->SetPacketSize(4096);
    obex->SetTimeout(60000);
    obex->SetTargetAsString(false);
    obex->SetWhoAsString(false);
    // Each handler captures this, so the destructor clears all five before anything that could
    // raise an event.
    vyrOPPClient.OnConnect = [this](vcl::TObject* s, int error) { vyrOPPClientConnect(s, error); };
    vyrOPPClient.OnDisconnect = [this](vcl::TObject* s) { vyrOPPClientDisconnect(s); };
    vyrOPPClient.OnOBEXConnect = [this](vcl::TObject* s, int error) { vyrOPPClientOBEXConnect(s, error); };
    vyrOPPClient.OnOBEXProgress = [this](vcl::TObject* s, std::uint32_t position, std::uint32_t size) {
        vyrOPPClientOBEXProgress(s, position, size);
    };
    vyrOPPClient.OnOBEXPutComplete = [this](vcl::TObject* s, int error) { vyrOPPClientOBEXPutComplete(s, error); };

    // Wraps a member handler so that its exception becomes an error box instead of leaving the Qt
    // slot.
    const auto guarded = [this](void (TfmSendToDevice::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                ShowException(this, e);
            }
        };
    };
    connect(btFind, &QPushButton::clicked, this, guarded(&TfmSendToDevice::btFindClick));
    connect(sbLoad, &QToolButton::clicked, this, guarded(&TfmSendToDevice::sbLoadClick));
    connect(btSend, &QPushButton::clicked, this, guarded(&TfmSendToDevice::btSendClick));
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TfmSendToDevice::~TfmSendToDevice() {
    // Freeing a connected client reports its disconnect; no handler may run on a dialog that
    // is being taken apart.
    vyrOPPClient.OnConnect = nullptr;
    vyrOPPClient.OnDisconnect = nullptr;
    vyrOPPClient.OnOBEXConnect = nullptr;
    vyrOPPClient.OnOBEXProgress = nullptr;
    vyrOPPClient.OnOBEXPutComplete = nullptr;
    // The handlers are already cleared, so a disconnect reported here reaches no part of the
    // dialog.
    vyrOPPClient.Disconnect();
}

void TfmSendToDevice::FormCreate() {
    DeviceAddress.clear();
}

void TfmSendToDevice::showEvent(QShowEvent* e) {
    TranslateForm(this);
    QDialog::showEvent(e);
}

void TfmSendToDevice::SetStatus(const QString& text) const {
    laStatus->setText(text);
}

// The client's text for error is put in place of "%s" in the translated message.
void TfmSendToDevice::SetStatus(const StrKey& key, int error) const {
    SetStatus(TextWithArgument(TranslateText(key), QString::fromStdU16String(vyr::GetErrorText(error))));
}

void TfmSendToDevice::SetControlsEnabled(bool enabled) {
    btSend->setEnabled(enabled);
    btFind->setEnabled(enabled);
    sbLoad->setEnabled(enabled);
}

void TfmSendToDevice::btFindClick() {
    TfmSearchForDevices picker(this);
    if (picker.exec() != QDialog::Accepted || !picker.selectedDevice())
        return;
    // The address is what Send connects to; the edit only shows the caption in capitals.
    DeviceAddress = picker.selectedAddress();
    edDevice->setText(picker.selectedCaption().toUpper());
}

void TfmSendToDevice::sbLoadClick() {
    if (OpenDialog.Execute(this))
        edFile->setText(OpenDialog.FileName);
}

void TfmSendToDevice::btSendClick() {
    // Only the edit's text is checked. DeviceAddress is set together with it by btFindClick.
    if (edDevice->text().isEmpty()) {
        WarningOK(this, TranslateText(STR_SELECT_DEVICE));
        return;
    }
    if (edFile->text().isEmpty()) {
        WarningOK(this, TranslateText(STR_SELECT_FILE));
        return;
    }
    vyr::TvyrBluetoothRadios radios;
    // A failing enumeration and an empty radio list get different messages.
    if (vyrBluetoothDiscovery.EnumRadios(&radios) != 0) {
        ErrorOK(this, TranslateText(STR_ENUM_RADIOS_ERROR));
        return;
    }
    if (radios.Count() == 0) {
        ErrorOK(this, TranslateText(STR_NO_RADIOS));
        return;
    }
    vyrOPPClient.SetTransport(vyr::ctBluetooth);
    // The first radio is always used, as in the picker.
    vyrOPPClient.BluetoothParams()->SetRadio(radios[0]);
    vyrOPPClient.BluetoothParams()->SetAddress(DeviceAddress.toStdU16String());
    const int result = vyrOPPClient.Connect();
    // A refused Connect leaves nothing running, so the controls stay enabled for another try.
    if (result != 0) {
        SetStatus(STR_UNABLE_CONNECT, result);
        return;
    }
    SetStatus(TranslateText(STR_CONNECTING));
    SetControlsEnabled(false);
    ProgressBar->setValue(0);
}

void TfmSendToDevice::vyrOPPClientConnect(vcl::TObject*, int error) {
    if (error != 0) {
        SetStatus(STR_UNABLE_CONNECT, error);
        // No connection exists here, so the controls are re-enabled at once. The failures below
        // call Disconnect instead.
        SetControlsEnabled(true);
        return;
    }
    const int result = vyrOPPClient.OBEXConnect();
    if (result != 0) {
        SetStatus(STR_UNABLE_CONNECT, result);
        vyrOPPClient.Disconnect();
        return;
    }
    // The status is cleared while the OBEX connect is pending.
    SetStatus(QString());
}

void TfmSendToDevice::vyrOPPClientOBEXConnect(vcl::TObject*, int error) {
    if (error != 0) {
        SetStatus(STR_UNABLE_CONNECT, error);
        vyrOPPClient.Disconnect();
        return;
    }
    int result = 0;
    try {
        // Opened for reading only; the client copies what it needs before Put returns.
        vcl::TFileStream stream(edFile->text().toStdU16String(), vcl::fmOpenRead);
        // The device receives only the file's name: "/home/u/promo.jpg" is sent as "promo.jpg".
        result = vyrOPPClient.Put(QFileInfo(edFile->text()).fileName().toStdU16String(), &stream, std::u16string());
    } catch (const std::exception& e) {
        SetStatus(TextWithArgument(TranslateText(STR_UNABLE_SEND), QString::fromUtf8(e.what())));
        vyrOPPClient.Disconnect();
        return;
    }
    if (result != 0) {
        SetStatus(STR_UNABLE_SEND, result);
        vyrOPPClient.Disconnect();
        return;
    }
    SetStatus(TranslateText(STR_SENDING));
}

void TfmSendToDevice::vyrOPPClientOBEXProgress(vcl::TObject*, std::uint32_t position, std::uint32_t size) {
    // The bar counts in int; a file beyond its range is shown in kilobytes.
    const bool large = size > std::uint32_t(std::numeric_limits<int>::max());
    const auto scaled = [large](std::uint32_t v) { return int(large ? v / 1024 : v); };
    ProgressBar->setMaximum(scaled(size));
    // The position is clamped to the size so the value never passes the maximum.
    ProgressBar->setValue(scaled(std::min(position, size)));
}

void TfmSendToDevice::vyrOPPClientOBEXPutComplete(vcl::TObject*, int error) {
    if (error == 0)
        SetStatus(TranslateText(STR_SEND_COMPLETE));
    else
        SetStatus(STR_UNABLE_SEND, error);
    // The connection is closed after every put, whatever its result.
    vyrOPPClient.Disconnect();
}

void TfmSendToDevice::vyrOPPClientDisconnect(vcl::TObject*) {
    // Every path that ends through a disconnect makes the controls usable again for another send.
    SetControlsEnabled(true);
}

void TfmSendToDevice::done(int r) {
    // Nothing happens when no connection is open; a running push ends with its terminated code.
    vyrOPPClient.Disconnect();
    QDialog::done(r);
}
