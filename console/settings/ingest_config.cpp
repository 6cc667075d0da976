#include "ingest_config.h"

#include "config.h"
#include "loginpassworddlg.h"
#include "messages.h"
#include "passworddlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shows a password column as dots and edits it masked.
class TPassWordDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override { return QString(value.toString().size(), QChar(0x25CF)); }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* edit = new QLineEdit(parent);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
};

QCheckBox* Box(QWidget* parent, const char* name, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(low, high);
    return spin;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QTableWidget* Grid(QWidget* parent, const char* name, const QStringList& headers, const QList<int>& widths)
{
    auto* grid = new QTableWidget(0, int(headers.size()), parent);
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalHeaderLabels(headers);
    grid->verticalHeader()->hide();
    for (int c = 0; c < widths.size(); ++c)
        grid->setColumnWidth(c, widths[c]);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    return grid;
}

QString Cell(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text, bool editable = true)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    grid->setItem(row, column, item);
}

const QStringList kScales = {QStringLiteral("1/1 (full)"), QStringLiteral("1/2"), QStringLiteral("1/4"), QStringLiteral("1/8")};

}  // namespace

TfIngestConfig::TfIngestConfig(TRegistryStore& store, TfPassWord& password, TfLoginPassWord& loginPassWord, QWidget* parent)
    : QDialog(parent), FStore(store), FPassWord(password), FLoginPassWord(loginPassWord)
{
    setObjectName(QStringLiteral("fIngestConfig"));
    setWindowTitle(QStringLiteral("Config"));
    pcConfig = new QTabWidget(this);
    pcConfig->setObjectName(QStringLiteral("pcConfig"));

    // General
    auto* general = new QWidget(pcConfig);
    general->setObjectName(QStringLiteral("tsGeneral"));
    eTitle = Edit(general, "eTitle");
    cbPVWScale = new QComboBox(general);
    cbPVWScale->setObjectName(QStringLiteral("cbPVWScale"));
    cbPVWScale->addItems(kScales);
    tbBufferSize = new QSlider(Qt::Horizontal, general);
    tbBufferSize->setObjectName(QStringLiteral("tbBufferSize"));
    tbBufferSize->setRange(0, kMaxBufferSize);
    tbBufferSize->setPageStep(25);
    lBufferSize = new QLabel(general);
    lBufferSize->setObjectName(QStringLiteral("lBufferSize"));
    lBufferSize->setMinimumWidth(80);
    connect(tbBufferSize, &QSlider::valueChanged, this, [this](int v) { lBufferSize->setText(QString::number(v) + QStringLiteral(" frames")); });
    seLogSize = Spin(general, "seLogSize", kMinLogSize, kMaxLogSize);
    cbTimeShift = Box(general, "cbTimeShift", QStringLiteral("Time shift"));
    cbPausable = Box(general, "cbPausable", QStringLiteral("Pausable"));
    cbFilters = Box(general, "cbFilters", QStringLiteral("Filters"));
    cbOverlayTimecode = Box(general, "cbOverlayTimecode", QStringLiteral("Overlay Timecode"));
    cbMotionDetect = Box(general, "cbMotionDetect", QStringLiteral("Motion detect"));
    cbPersianCalander = Box(general, "cbPersianCalander", QStringLiteral("Persian Calander"));
    cbConfirmStop = Box(general, "cbConfirmStop", QStringLiteral("Confirm Stop"));
    cbPlayOut = Box(general, "cbPlayOut", QStringLiteral("PlayOut"));
    eDiskSpace_Alarm = Edit(general, "eDiskSpace_Alarm");
    eDiskSpace_Error = Edit(general, "eDiskSpace_Error");
    for (QLineEdit* e : {eDiskSpace_Alarm, eDiskSpace_Error}) {
        e->setValidator(new QIntValidator(0, 1000000, e));
        e->setMaximumWidth(80);
    }
    eUDPAddress = Edit(general, "eUDPAddress");
    eUDPAddress->setPlaceholderText(QStringLiteral("off"));
    eUDPPort = Edit(general, "eUDPPort");
    eUDPPort->setValidator(new QIntValidator(0, 65535, eUDPPort));
    eUDPPort->setMaximumWidth(80);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Title"), eTitle);
    form->addRow(QStringLiteral("PVW Scale"), cbPVWScale);
    auto* buffer = new QHBoxLayout;
    buffer->addWidget(tbBufferSize, 1);
    buffer->addWidget(lBufferSize);
    form->addRow(QStringLiteral("Buffer"), buffer);
    form->addRow(QStringLiteral("Log size"), seLogSize);
    auto* disks = new QHBoxLayout;
    disks->addWidget(new QLabel(QStringLiteral("Alarm"), general));
    disks->addWidget(eDiskSpace_Alarm);
    disks->addWidget(new QLabel(QStringLiteral("Error"), general));
    disks->addWidget(eDiskSpace_Error);
    disks->addWidget(new QLabel(QStringLiteral("GB"), general));
    disks->addStretch();
    form->addRow(QStringLiteral("Disk space"), disks);
    auto* udp = new QHBoxLayout;
    udp->addWidget(eUDPAddress, 1);
    udp->addWidget(new QLabel(QStringLiteral(":"), general));
    udp->addWidget(eUDPPort);
    form->addRow(QStringLiteral("UDP monitoring"), udp);
    auto* boxes = new QGridLayout;
    const QList<QCheckBox*> boxList = {cbTimeShift,    cbPausable,        cbFilters,     cbOverlayTimecode,
                                       cbMotionDetect, cbPersianCalander, cbConfirmStop, cbPlayOut};
    for (int i = 0; i < boxList.size(); ++i)
        boxes->addWidget(boxList[i], i / 4, i % 4);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addLayout(form);
    generalLayout->addLayout(boxes);
    generalLayout->addStretch();

    // Channels
    auto* channels = new QWidget(pcConfig);
    channels->setObjectName(QStringLiteral("tsChannels"));
    seRows = Spin(channels, "seRows", 1, kMaxGrid);
    seColumns = Spin(channels, "seColumns", 1, kMaxGrid);
    seChannels = Spin(channels, "seChannels", 1, 1);
    lConcurrentEncoder = new QLabel(channels);
    lConcurrentEncoder->setObjectName(QStringLiteral("lConcurrentEncoder"));
    cbClientServer = Box(channels, "cbClientServer", QStringLiteral("Client/Server"));
    sgChannels = Grid(channels, "sgChannels", {QStringLiteral("Channel"), QStringLiteral("PC"), QStringLiteral("Rec")}, {50, 200, 50});
    sgChannels->horizontalHeader()->setStretchLastSection(false);
    sgChannels->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    sgPreview = new QTableWidget(channels);
    sgPreview->setObjectName(QStringLiteral("sgPreview"));
    sgPreview->horizontalHeader()->hide();
    sgPreview->verticalHeader()->hide();
    sgPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    sgPreview->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    sgPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgPreview->setSelectionMode(QAbstractItemView::NoSelection);
    sgPreview->setFocusPolicy(Qt::NoFocus);
    connect(seRows, &QSpinBox::valueChanged, this, [this] { ShowPreview(); });
    connect(seColumns, &QSpinBox::valueChanged, this, [this] { ShowPreview(); });
    connect(seChannels, &QSpinBox::valueChanged, this, [this] { ChannelCountChanged(); });
    auto* counts = new QHBoxLayout;
    counts->addWidget(new QLabel(QStringLiteral("Row Count"), channels));
    counts->addWidget(seRows);
    counts->addWidget(new QLabel(QStringLiteral("Column Count"), channels));
    counts->addWidget(seColumns);
    counts->addWidget(new QLabel(QStringLiteral("Channels"), channels));
    counts->addWidget(seChannels);
    counts->addWidget(new QLabel(QStringLiteral("of"), channels));
    counts->addWidget(lConcurrentEncoder);
    counts->addStretch();
    auto* grids = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(cbClientServer);
    left->addWidget(sgChannels, 1);
    grids->addLayout(left, 1);
    grids->addWidget(sgPreview, 1);
    auto* channelsLayout = new QVBoxLayout(channels);
    channelsLayout->addLayout(counts);
    channelsLayout->addLayout(grids, 1);

    // PassWord: Admin, User, Login
    pcPassWord = new QTabWidget(pcConfig);
    pcPassWord->setObjectName(QStringLiteral("pcPassWord"));
    auto* admin = new QWidget(pcPassWord);
    admin->setObjectName(QStringLiteral("tsAdmin"));
    eAdminPassWord = Edit(admin, "eAdminPassWord");
    eAdminConfirm = Edit(admin, "eAdminConfirm");
    eAdminPassWord->setEchoMode(QLineEdit::Password);
    eAdminConfirm->setEchoMode(QLineEdit::Password);
    auto* adminForm = new QFormLayout(admin);
    adminForm->addRow(QStringLiteral("Admin PassWord"), eAdminPassWord);
    adminForm->addRow(QStringLiteral("Confirm"), eAdminConfirm);
    adminForm->addRow(new QLabel(QStringLiteral("Empty in both boxes: no admin password."), admin));

    auto* user = new QWidget(pcPassWord);
    user->setObjectName(QStringLiteral("tsUser"));
    vleUsers = Grid(user, "vleUsers", {QStringLiteral("Key"), QStringLiteral("Value")}, {120});
    vleUsers->setItemDelegateForColumn(1, new TPassWordDelegate(vleUsers));
    auto* userLayout = new QVBoxLayout(user);
    userLayout->addWidget(vleUsers);

    auto* login = new QWidget(pcPassWord);
    login->setObjectName(QStringLiteral("tsLogin"));
    sgLogin = Grid(login, "sgLogin", {QStringLiteral("Path"), QStringLiteral("UserName"), QStringLiteral("PassWord")}, {180, 90, 90});
    sgLogin->setItemDelegateForColumn(2, new TPassWordDelegate(sgLogin));
    connect(sgLogin, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column == 2)
            EditLoginPassWord(row);
    });
    tbAddLogin = new QToolButton(login);
    tbAddLogin->setObjectName(QStringLiteral("tbAddLogin"));
    tbAddLogin->setText(QStringLiteral("+"));
    tbDeleteLogin = new QToolButton(login);
    tbDeleteLogin->setObjectName(QStringLiteral("tbDeleteLogin"));
    tbDeleteLogin->setText(QStringLiteral("-"));
    connect(tbAddLogin, &QToolButton::clicked, this, [this] { AddLoginRow(); });
    connect(tbDeleteLogin, &QToolButton::clicked, this, [this] { DeleteLoginRow(); });
    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(tbAddLogin);
    toolbar->addWidget(tbDeleteLogin);
    toolbar->addWidget(new QLabel(QStringLiteral("Double-click a PassWord cell to set it."), login));
    toolbar->addStretch();
    auto* loginLayout = new QVBoxLayout(login);
    loginLayout->addLayout(toolbar);
    loginLayout->addWidget(sgLogin);

    pcPassWord->addTab(admin, QStringLiteral("Admin"));
    pcPassWord->addTab(user, QStringLiteral("User"));
    pcPassWord->addTab(login, QStringLiteral("Login"));

    pcConfig->addTab(general, QStringLiteral("General"));
    pcConfig->addTab(channels, QStringLiteral("Channels"));
    pcConfig->addTab(pcPassWord, QStringLiteral("PassWord"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcConfig, 1);
    layout->addWidget(buttons);
    resize(620, 430);
}

TIngestConfigForm TfIngestConfig::Form() const
{
    TIngestConfigForm f;
    f.Title = eTitle->text();
    f.Rows = seRows->value();
    f.Columns = seColumns->value();
    f.Channels = seChannels->value();
    f.PVWScale = cbPVWScale->currentIndex() + 1;
    f.BufferSize = tbBufferSize->value();
    f.LogSize = seLogSize->value();
    f.Pausable = cbPausable->isChecked();
    f.ConfirmStop = cbConfirmStop->isChecked();
    f.TimeShift = cbTimeShift->isChecked();
    f.Filters = cbFilters->isChecked();
    f.MotionDetect = cbMotionDetect->isChecked();
    f.PersianCalander = cbPersianCalander->isChecked();
    f.OverlayTimecode = cbOverlayTimecode->isChecked();
    f.PlayOut = cbPlayOut->isChecked();
    f.DiskSpace_Alarm = eDiskSpace_Alarm->text();
    f.DiskSpace_Error = eDiskSpace_Error->text();
    f.UDPAddress = eUDPAddress->text();
    f.UDPPort = eUDPPort->text();
    f.ClientServer = cbClientServer->isChecked();
    for (int r = 0; r < sgChannels->rowCount(); ++r)
        f.ChannelRows.append({Cell(sgChannels, r, 0), Cell(sgChannels, r, 1), Cell(sgChannels, r, 2)});
    f.AdminPassWord = eAdminPassWord->text();
    f.AdminConfirm = eAdminConfirm->text();
    for (int r = 0; r < vleUsers->rowCount(); ++r)
        f.UserPassWords << Cell(vleUsers, r, 1);
    for (int r = 0; r < sgLogin->rowCount(); ++r)
        f.LoginRows.append({Cell(sgLogin, r, 0), Cell(sgLogin, r, 1), Cell(sgLogin, r, 2)});
    // The grid's one blank row is "no logins".
    if (f.LoginRows.size() == 1 && f.LoginRows[0] == TLoginRow{})
        f.LoginRows.clear();
    return f;
}

void TfIngestConfig::ShowForm(const TIngestConfigForm& f, int concurrentEncoder)
{
    const QSignalBlocker block(seChannels);
    eTitle->setText(f.Title);
    seRows->setValue(f.Rows);
    seColumns->setValue(f.Columns);
    lConcurrentEncoder->setText(QString::number(concurrentEncoder));
    seChannels->setMaximum(std::max(1, concurrentEncoder));
    seChannels->setValue(f.Channels);
    cbPVWScale->setCurrentIndex(f.PVWScale - 1);
    tbBufferSize->setValue(f.BufferSize);
    lBufferSize->setText(QString::number(f.BufferSize) + QStringLiteral(" frames"));
    seLogSize->setValue(f.LogSize);
    cbPausable->setChecked(f.Pausable);
    cbConfirmStop->setChecked(f.ConfirmStop);
    cbTimeShift->setChecked(f.TimeShift);
    cbFilters->setChecked(f.Filters);
    cbMotionDetect->setChecked(f.MotionDetect);
    cbPersianCalander->setChecked(f.PersianCalander);
    cbOverlayTimecode->setChecked(f.OverlayTimecode);
    cbPlayOut->setChecked(f.PlayOut);
    eDiskSpace_Alarm->setText(f.DiskSpace_Alarm);
    eDiskSpace_Error->setText(f.DiskSpace_Error);
    eUDPAddress->setText(f.UDPAddress);
    eUDPPort->setText(f.UDPPort);
    cbClientServer->setChecked(f.ClientServer);
    SetChannelRows(f.ChannelRows);
    eAdminPassWord->setText(f.AdminPassWord);
    eAdminConfirm->setText(f.AdminConfirm);
    vleUsers->setRowCount(int(f.UserPassWords.size()));
    for (int i = 0; i < f.UserPassWords.size(); ++i) {
        SetCell(vleUsers, i, 0, QStringLiteral("Channel") + QString::number(i), false);
        SetCell(vleUsers, i, 1, f.UserPassWords[i]);
    }
    sgLogin->setRowCount(std::max(1, int(f.LoginRows.size())));
    for (int r = 0; r < sgLogin->rowCount(); ++r) {
        const TLoginRow row = f.LoginRows.value(r);
        SetCell(sgLogin, r, 0, row.Path);
        SetCell(sgLogin, r, 1, row.UserName);
        SetCell(sgLogin, r, 2, row.PassWord, false);
    }
    ShowPreview();
}

void TfIngestConfig::SetChannelRows(const QList<TChannelRow>& rows)
{
    sgChannels->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        SetCell(sgChannels, r, 0, rows[r].Channel);
        SetCell(sgChannels, r, 1, rows[r].PC);
        SetCell(sgChannels, r, 2, rows[r].Rec);
    }
}

void TfIngestConfig::ChannelCountChanged()
{
    QList<TChannelRow> current;
    for (int r = 0; r < sgChannels->rowCount(); ++r)
        current.append({Cell(sgChannels, r, 0), Cell(sgChannels, r, 1), Cell(sgChannels, r, 2)});
    SetChannelRows(ChannelRowsFor(FIni ? *FIni : IniFile(), seChannels->value(), current));
    ShowPreview();
}

void TfIngestConfig::ShowPreview()
{
    sgPreview->clear();
    sgPreview->setRowCount(seRows->value());
    sgPreview->setColumnCount(seColumns->value());
    const int cells = seRows->value() * seColumns->value();
    for (int i = 0; i < cells; ++i) {
        auto* item = new QTableWidgetItem(i < seChannels->value() ? QStringLiteral("Rec") + QString::number(i) : QString());
        item->setTextAlignment(Qt::AlignCenter);
        if (i < seChannels->value())
            item->setBackground(palette().color(QPalette::AlternateBase));
        sgPreview->setItem(i / seColumns->value(), i % seColumns->value(), item);
    }
}

void TfIngestConfig::AddLoginRow()
{
    const bool reuse = sgLogin->rowCount() == 1 && Cell(sgLogin, 0, 0).isEmpty();
    const int row = reuse ? 0 : sgLogin->rowCount();
    if (!reuse)
        sgLogin->setRowCount(row + 1);
    SetCell(sgLogin, row, 0, QString());
    SetCell(sgLogin, row, 1, QString());
    SetCell(sgLogin, row, 2, QString(), false);
    sgLogin->setCurrentCell(row, 0);
}

void TfIngestConfig::DeleteLoginRow()
{
    if (sgLogin->rowCount() <= 1) {
        sgLogin->setRowCount(1);
        for (int c = 0; c < 3; ++c)
            SetCell(sgLogin, 0, c, QString(), c != 2);
        return;
    }
    if (sgLogin->currentRow() >= 0)
        sgLogin->removeRow(sgLogin->currentRow());
}

void TfIngestConfig::EditLoginPassWord(int row)
{
    if (row < 0 || row >= sgLogin->rowCount())
        return;
    QString pass;
    if (FLoginPassWord.DoActive(pass))
        SetCell(sgLogin, row, 2, pass, false);
}

bool TfIngestConfig::DoActive(TConsoleConfig& Ini, int ConcurrentEncoder, bool& ANeedRestart)
{
    if (!FPassWord.DoActive(true, 0))
        return false;
    FIni = &Ini.Ini();
    ShowForm(LoadConfigForm(Ini.Ini(), FStore, ConcurrentEncoder), ConcurrentEncoder);
    const TIngestConfigForm before = Form();  // as the controls hold it (ranges applied)
    pcConfig->setCurrentIndex(0);
    const bool ok = exec() == QDialog::Accepted;
    FIni = nullptr;
    if (!ok)
        return false;
    const TIngestConfigForm after = Form();
    const TConfigSaveResult result = SaveConfigForm(Ini.Ini(), FStore, before, after);
    if (result.AdminMismatch)
        MessageDlg(this, QStringLiteral("Admin password is not match!"), QMessageBox::Critical, QMessageBox::Ok);
    if (!result.Error.isEmpty())
        MessageDlg(this, result.Error, QMessageBox::Critical, QMessageBox::Ok);
    Ini.Reload();  // the values as saved (or, when the save failed, as the file still is)
    if (!result.Saved)
        return false;
    ANeedRestart = NeedRestart(before, after);
    return true;
}

bool ConfigDialog(QWidget* window, TRegistryStore& store, TConsoleConfig& config, int concurrentEncoding, bool& needRestart)
{
    auto* dialog = window ? window->findChild<TfIngestConfig*>(QStringLiteral("fIngestConfig"), Qt::FindDirectChildrenOnly) : nullptr;
    if (!dialog)
        dialog = new TfIngestConfig(store, PassWordDialog(window, store), LoginPassWordDialog(window), window);
    return dialog->DoActive(config, concurrentEncoding, needRestart);
}
