/*
 * Runs the device picker. Its first show queues a click on Search. btSearchClick takes the first
 * radio, runs the TfmSearching wait box on it, and turns each device found into a TDeviceItem that
 * holds its own copy of the device. Selecting a device item enables OK, and a double-click on one
 * accepts. The callers read selectedDevice, selectedAddress and selectedCaption after exec, while
 * the items still exist.
 */
#include "dialogs/searchfordevices.h"

#include "window/listlook.h"
#include "dialogs/msgbox.h"
#include "dialogs/searching.h"
#include "text/strings.h"
#include "text/translation.h"
#include "ui_searchfordevices.h"

#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

// A list item that owns the device it shows.
class TDeviceItem : public QListWidgetItem {
public:
    TDeviceItem(const QIcon& icon, const QString& caption, std::unique_ptr<vyr::TvyrBluetoothDevice> device,
                QListWidget* list)
        : QListWidgetItem(icon, caption, list, QListWidgetItem::UserType), device_(std::move(device)) {
        // The tooltip keeps the address visible when the caption shows the device's name.
        setToolTip(QString::fromStdU16String(device_->Address()));
    }
    const vyr::TvyrBluetoothDevice* Device() const { return device_.get(); }

private:
    std::unique_ptr<vyr::TvyrBluetoothDevice> device_;
};

} // namespace

TfmSearchForDevices::TfmSearchForDevices(QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TfmSearchForDevices>()) {
    ui_->setupUi(this);
    ListView = ui_->ListView;
    btSearch = ui_->btSearch;
    btOK = ui_->btOK;
    btCancel = ui_->btCancel;
    // Focus makes the first device current, not chosen: it must not look chosen while OK is off.
    SetSelectedOnlyLook(ListView);
    vyrBluetoothDiscovery.SetName(u"vyrBluetoothDiscovery");
    connect(btSearch, &QPushButton::clicked, this, [this] {
        try {
            btSearchClick();
        } catch (const std::exception& e) {
            ShowException(this, e);
        }
    });
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListView, &QListWidget::itemSelectionChanged, this, &TfmSearchForDevices::SelectionChanged);
    // A double-click only accepts when the selection holds a device item.
    connect(ListView, &QListWidget::itemDoubleClicked, this, [this] {
        if (selectedDevice())
            accept();
    });
}

TfmSearchForDevices::~TfmSearchForDevices() {
    // The list is emptied while the dialog's widgets still exist, so each item frees its device
    // first.
    ClearDevices();
}

void TfmSearchForDevices::showEvent(QShowEvent* e) {
    TranslateForm(this);
    QDialog::showEvent(e);
    // The first search starts by itself, once the picker is up behind the wait box.
    if (!searched_) {
        searched_ = true;
        // The zero-delay click runs after this event returns, so the picker is on screen before
        // the wait box opens. searched_ limits this to the first show.
        QTimer::singleShot(0, this, [this] { btSearch->click(); });
    }
}

const vyr::TvyrBluetoothDevice* TfmSearchForDevices::ItemDevice(const QListWidgetItem* item) {
    // Any item not of UserType gives null instead of an invalid cast.
    const auto* owner =
        item && item->type() == QListWidgetItem::UserType ? static_cast<const TDeviceItem*>(item) : nullptr;
    return owner ? owner->Device() : nullptr;
}

const vyr::TvyrBluetoothDevice* TfmSearchForDevices::selectedDevice() const {
    const auto selected = ListView->selectedItems();
    return selected.isEmpty() ? nullptr : ItemDevice(selected.first());
}

QString TfmSearchForDevices::selectedAddress() const {
    const vyr::TvyrBluetoothDevice* device = selectedDevice();
    return device ? QString::fromStdU16String(device->Address()) : QString();
}

QString TfmSearchForDevices::selectedCaption() const {
    const auto selected = ListView->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TfmSearchForDevices::SelectionChanged() {
    btOK->setEnabled(selectedDevice() != nullptr);
}

void TfmSearchForDevices::ClearDevices() {
    // The items own their devices.
    ListView->clear();
    btOK->setEnabled(false);
}

void TfmSearchForDevices::btSearchClick() {
    vyr::TvyrBluetoothRadios radios;
    const int result = vyrBluetoothDiscovery.EnumRadios(&radios);
    // A failed radio enumeration, or none found, reports the error and leaves the list from an
    // earlier search as it was.
    if (result != 0 || radios.Count() == 0) {
        ErrorOK(this, TranslateText(STR_UNABLE_DICOVER));
        return;
    }
    // The list is cleared only once there is a radio to search with.
    ClearDevices();
    const vyr::TvyrBluetoothRadio* radio = radios[0];
    TfmSearching searching(this);
    searching.Radio->Assign(radio);
    // Rejected means the search could not start. A cancelled search returns Accepted with no
    // devices, so the list stays empty either way.
    if (searching.exec() != QDialog::Accepted)
        return;
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (const auto& found : *searching.Devices) {
        auto device = std::make_unique<vyr::TvyrBluetoothDevice>();
        // Each item gets its own device object, because searching and its Devices are freed when
        // this method returns.
        device->Assign(found.get());
        std::u16string name;
        // The name is asked for at most NameAttempts times and the loop stops at the first
        // non-empty one. After ten empty answers the address becomes the caption.
        for (int attempt = 0; attempt < NameAttempts && name.empty(); ++attempt)
            device->GetName(radio, name);
        const QString caption =
            name.empty() ? QString::fromStdU16String(device->Address()) : QString::fromStdU16String(name);
        // The item inserts itself into ListView, which then owns it and, through it, the device.
        new TDeviceItem(icon, caption, std::move(device), ListView);
    }
}
