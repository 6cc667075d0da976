/*
 * Runs the modal settings dialog for a channel's recording profiles: a tree of profiles, their
 * encoders and each encoder's destinations, held and saved by FLogic, with one page of fields per
 * tree level. Selecting a node stores the format grid of the node shown so far, then fills the
 * page from the new node; each field handler writes straight into the node named by FNode, except
 * while FLoading is set during such filling. Capture-card changes reach the card list through
 * FQueue, and a file conversion reports to the progress bar. Callers use DoActive, which is
 * Prepare, exec and Finish; OK saves to the ini in accept.
 */
#include "channelconfig.h"

#include "capture_station.h"
#include "formats.h"
#include "inifile.h"
#include "messages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Qt file-dialog filter: entries are separated by ";;", the first gathers every media type of the
// others and the last allows any file.
const QString kMediaFilter =
    QStringLiteral("Video/Audio/Picture/Package Files (*.3GP *.ASF *.AVI *.AVM *.AVS *.DAT *.FLV *.MKV *.MOV *.LRC *.MP4 *.MPEG *.MPG "
                   "*.NSV *.OGM *.RM *.RMVB *.TP *.TS *.VOB *.WMV *.MXF *.M2TS *.MJPEG *.WEBM *.AAC *.AC3 *.APE *.DTS *.FLAC *.M4A "
                   "*.M4B *.MKA *.MP2 *.MP3 *.MPA *.MPC *.OFR *.OGG *.RA *.TTA *.WAV *.WMA *.BMP *.GIF *.JPEG *.JPG *.PNG *.mpx);;"
                   "Video Files (*.3GP *.ASF *.AVI *.AVM *.AVS *.DAT *.FLV *.MKV *.MOV *.LRC *.MP4 *.MPEG *.MPG *.NSV *.OGM *.RM "
                   "*.RMVB *.TP *.TS *.VOB *.WMV *.MXF *.M2TS *.MJPEG *.WEBM);;"
                   "Audio Files (*.AAC *.AC3 *.APE *.DTS *.FLAC *.M4A *.M4B *.MKA *.MP2 *.MP3 *.MPA *.MPC *.OFR *.OGG *.RA *.TTA "
                   "*.WAV *.WMA);;Picture Files (*.BMP *.GIF *.JPEG *.JPG *.PNG);;Package Files (*.mpx);;All Files (*)");

// Grid values are kept on every keystroke: the editor hands its text to the model at once, so
// OK right after typing keeps the last edit.
class TCommitOnEdit : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Wires each line editor so every keystroke is committed to the model, which raises the grid's
    // itemChanged and so reaches StoreParamGrid at once; const_cast is needed because createEditor
    // is const while emitting commitData needs a non-const delegate.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            auto* self = const_cast<TCommitOnEdit*>(this);
            // textEdited fires only on typing, not on setText, so filling the editor commits
            // nothing by itself; the connection ends with either the editor or the delegate.
            QObject::connect(line, &QLineEdit::textEdited, self, [self, line] { emit self->commitData(line); });
        }
        return editor;
    }
};

// The standard icon comes from the parent's style, so a parent must always be given.
QToolButton* GlyphButton(QWidget* parent, const QString& name, const QString& glyph, const QString& hint, QStyle::StandardPixmap icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(glyph);  // the logical caption; the icon is what the operator sees
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setToolTip(hint);
    return b;
}

// The id given here is what idClicked reports and what button(id) finds, so ids must match the
// stored InputType and OutPutType values.
QRadioButton* AddRadio(QButtonGroup* group, QLayout* layout, const QString& caption, int id)
{
    auto* r = new QRadioButton(caption);
    group->addButton(r, id);
    layout->addWidget(r);
    return r;
}

// An index outside the combo's items, such as a stored 5 with three items listed, leaves the combo
// with no current item instead of a wrong one.
void SetCombo(QComboBox* combo, int index) { combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1); }

// A "..." button that puts the chosen folder, with a trailing "/", into edit.
QWidget* FolderRow(QWidget* parent, QLineEdit* edit)
{
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(edit);
    auto* pick = new QToolButton(row);
    pick->setText(QStringLiteral("..."));
    l->addWidget(pick);
    // The dialog opens at the folder already in the edit; an empty result means it was cancelled
    // and the edit keeps its text.
    QObject::connect(pick, &QToolButton::clicked, row, [row, edit] {
        QString folder = QFileDialog::getExistingDirectory(row, QString(), edit->text());
        if (folder.isEmpty())
            return;
        if (!folder.endsWith(u'/'))
            folder += u'/';
        edit->setText(folder);
        // setText does not raise textEdited, so it is raised here to let anything listening to
        // typing treat the pick like typed text.
        emit edit->textEdited(folder);
    });
    return row;
}

}  // namespace

// BuildUi must run before ConnectControls, which connects to the widgets it creates, and both
// before the card discovery, whose queued changes fill cbDecklink.
TfChannelConfig::TfChannelConfig(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fChannelConfig"));
    setWindowTitle(QStringLiteral("Settings"));
    BuildUi();
    ConnectControls();

    // A reported 120 shows as 100 and -5 as 0.
    FConvert.OnProgress = [this](int percent) { ProgressBar->setValue(std::clamp(percent, 0, 100)); };
    // An empty error string means the conversion ended well; any other text is shown as it is.
    FConvert.OnEnd = [this](const QString& error) {
        if (error.isEmpty()) {
            ProgressBar->setValue(100);
            ShowMessage(this, QStringLiteral("Finished."));
        } else {
            MessageDlg(this, error, QMessageBox::NoIcon, QMessageBox::Ok);
        }
    };

    // Cards arrive and leave on the capture API's thread; the list changes here.
    m_deckLinkDiscovery =
        std::make_unique<TDeckLinkDeviceDiscovery>(this, [this](QObject*, int change, const std::shared_ptr<capture::Device>& device) {
            // The device and change kind are captured by value, so the task still holds them when
            // FQueue later runs it and DeviceChanged edits the list.
            FQueue.Post([this, change, device] { DeviceChanged(change, device); });
        });
    if (!m_deckLinkDiscovery->Enable()) {
        // The rest of the dialog works without cards.
        MessageDlg(this, QStringLiteral("can not create Device lists!"), QMessageBox::Critical, QMessageBox::Ok);
        for (QComboBox* c : {cbDecklink, cbDecklinkMode, cbDecklinkPixelFormat, cbDecklinkAudio})
            c->setEnabled(false);
    }
    // The cards present were announced before Enable returned: list them now.
    FQueue.RunPending();
}

TfChannelConfig::~TfChannelConfig()
{
    m_deckLinkDiscovery.reset();  // no notification runs after this
    // The child widgets the conversion callbacks use still exist here: Qt deletes them only in the
    // base destructor, which runs after this body.
    FConvert.Stop();
}

// Builds the splitter with the tree and its toolbar on the left and the stacked pages with the
// progress bar on the right, then wires the toolbar, OK/Cancel and the tree's pop-up menu.
void TfChannelConfig::BuildUi()
{
    auto* top = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    top->addWidget(split, 1);

    pLeft = new QWidget(split);
    pLeft->setObjectName(QStringLiteral("pLeft"));
    auto* left = new QVBoxLayout(pLeft);
    left->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    left->addLayout(bar);
    auto* sbNew =
        GlyphButton(pLeft, QStringLiteral("sbNewProfile"), QStringLiteral("0"), QStringLiteral("New profile"), QStyle::SP_FileDialogNewFolder);
    auto* sbAdd = GlyphButton(pLeft, QStringLiteral("sbAdd"), QStringLiteral("4"), QStringLiteral("Add"), QStyle::SP_FileIcon);
    auto* sbDelete = GlyphButton(pLeft, QStringLiteral("sbDelete"), QStringLiteral("x"), QStringLiteral("Delete"), QStyle::SP_TrashIcon);
    auto* sbEdit = GlyphButton(pLeft, QStringLiteral("sbEdit"), QStringLiteral("?"), QStringLiteral("Edit"), QStyle::SP_FileDialogDetailedView);
    auto* sbExport = GlyphButton(pLeft, QStringLiteral("sbExport"), QString(QChar(0xE9)), QStringLiteral("Export"), QStyle::SP_DialogSaveButton);
    auto* sbImport = GlyphButton(pLeft, QStringLiteral("sbImport"), QString(QChar(0xEA)), QStringLiteral("Import"), QStyle::SP_DialogOpenButton);
    for (QToolButton* b : {sbNew, sbAdd, sbDelete, sbEdit, sbExport, sbImport})
        bar->addWidget(b);
    bar->addStretch();
    tv = new QTreeWidget(pLeft);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setHeaderHidden(true);
    // The custom policy makes the tree emit customContextMenuRequested, handled at the end of this
    // method.
    tv->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(tv, 1);

    auto* right = new QWidget(split);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    PageControl = new QStackedWidget(right);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Page indexes follow tree levels, 0 input, 1 formats, 2 destinations, because ShowNode turns
    // the selected level straight into the page index.
    PageControl->addWidget(BuildInputPage());
    PageControl->addWidget(BuildFormatsPage());
    PageControl->addWidget(BuildDestinationsPage());
    rl->addWidget(PageControl, 1);
    ProgressBar = new QProgressBar(right);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);  // a percentage only while a conversion runs
    rl->addWidget(ProgressBar);
    // Only the right pane grows when the dialog widens; 200 and 460 are the starting widths.
    split->setStretchFactor(1, 1);
    split->setSizes({200, 460});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfChannelConfig::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfChannelConfig::reject);

    // Toolbar and the tree's pop-up menu.
    connect(sbNew, &QToolButton::clicked, this, [this] {
        bool ok = false;
        const QString title = QInputDialog::getText(this, QStringLiteral("New profile"), QStringLiteral("Title"), QLineEdit::Normal, QString(), &ok);
        // OK with an empty title still creates the profile; only Cancel leaves ok false.
        if (ok)
            NewProfile(title);
    });
    // Shared by the toolbar and the pop-up: a selected profile gets a new encoder, a selected
    // encoder a new destination; a destination or no selection adds nothing.
    auto askAdd = [this] {
        const int level = Selected().Level();
        if (level != 0 && level != 1)
            return;
        const QString caption = level == 0 ? QStringLiteral("Encoder") : QStringLiteral("Destination");
        bool ok = false;
        const QString title = QInputDialog::getText(this, caption, QStringLiteral("Title"), QLineEdit::Normal, QString(), &ok);
        if (ok)
            AddItem(title);
    };
    connect(sbAdd, &QToolButton::clicked, this, askAdd);
    connect(sbDelete, &QToolButton::clicked, this, [this] { DeleteItem(); });
    connect(sbEdit, &QToolButton::clicked, this, [this] {
        if (QTreeWidgetItem* item = tv->currentItem())
            tv->editItem(item);
    });
    connect(sbExport, &QToolButton::clicked, this, [this] {
        QFileDialog d(this);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setNameFilter(QStringLiteral("*.ini"));
        // A name typed without a suffix gets ".ini" added.
        d.setDefaultSuffix(QStringLiteral("ini"));
        if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
            ExportTo(d.selectedFiles().first());
    });
    connect(sbImport, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.ini"));
        if (!file.isEmpty())
            ImportFrom(file);
    });
    connect(tv, &QTreeWidget::customContextMenuRequested, this, [this, askAdd](const QPoint& at) {
        const TNodePath path = Selected();
        QMenu menu(this);
        QAction* add = menu.addAction(QStringLiteral("Add"));
        add->setEnabled(path.Level() == 0 || path.Level() == 1);
        QAction* del = menu.addAction(QStringLiteral("Delete"));
        // A profile is deleted from the pop-up only when it is the last node of the tree.
        bool last = path.Level() != 0 || path.Prof == int(FLogic.Profiles.size()) - 1;
        // With three profiles only the third can be deleted here; the toolbar's Delete asks
        // CanDelete alone, so the others go that way.
        del->setEnabled(FLogic.CanDelete(path) && last);
        // customContextMenuRequested gives the point in viewport coordinates, while exec wants a
        // screen position; exec returns the chosen action, or null when the menu is dismissed.
        QAction* chosen = menu.exec(tv->viewport()->mapToGlobal(at));
        if (chosen == add)
            askAdd();
        else if (chosen == del)
            DeleteItem();
    });
}

QWidget* TfChannelConfig::BuildInputPage()
{
    tsInput = new QWidget;
    tsInput->setObjectName(QStringLiteral("tsInput"));
    auto* l = new QVBoxLayout(tsInput);

    auto* type = new QGroupBox(QStringLiteral("Type"), tsInput);
    type->setObjectName(QStringLiteral("gbInputType"));
    auto* tl = new QHBoxLayout(type);
    rgInputType = new QButtonGroup(type);
    rgInputType->setObjectName(QStringLiteral("rgInputType"));
    // Ids 0, 1 and 2 are the InputType values ShowInputType switches on.
    AddRadio(rgInputType, tl, QStringLiteral("File"), 0);
    AddRadio(rgInputType, tl, QStringLiteral("URL"), 1);
    AddRadio(rgInputType, tl, QStringLiteral("Decklink"), 2);
    l->addWidget(type);

    eFileName = new QLineEdit(tsInput);
    eFileName->setObjectName(QStringLiteral("eFileName"));
    eFileName->setPlaceholderText(QStringLiteral("Input file"));
    l->addWidget(eFileName);
    eURL = new QLineEdit(tsInput);
    eURL->setObjectName(QStringLiteral("eURL"));
    eURL->setPlaceholderText(QStringLiteral("Input URL"));
    l->addWidget(eURL);

    pDecklink = new QWidget(tsInput);
    pDecklink->setObjectName(QStringLiteral("pDecklink"));
    auto* dl = new QFormLayout(pDecklink);
    dl->setContentsMargins(0, 0, 0, 0);
    cbDecklink = new QComboBox(pDecklink);
    cbDecklink->setObjectName(QStringLiteral("cbDecklink"));
    cbDecklinkMode = new QComboBox(pDecklink);
    cbDecklinkMode->setObjectName(QStringLiteral("cbDecklinkMode"));
    cbDecklinkPixelFormat = new QComboBox(pDecklink);
    cbDecklinkPixelFormat->setObjectName(QStringLiteral("cbDecklinkPixelFormat"));
    cbDecklinkAudio = new QComboBox(pDecklink);
    cbDecklinkAudio->setObjectName(QStringLiteral("cbDecklinkAudio"));
    dl->addRow(QStringLiteral("Card"), cbDecklink);
    dl->addRow(QStringLiteral("Mode"), cbDecklinkMode);
    dl->addRow(QStringLiteral("Pixel format"), cbDecklinkPixelFormat);
    dl->addRow(QStringLiteral("Audio"), cbDecklinkAudio);
    l->addWidget(pDecklink);

    auto* duration = new QGroupBox(QStringLiteral("Duration"), tsInput);
    duration->setObjectName(QStringLiteral("gbDuration"));
    auto* du = new QVBoxLayout(duration);
    auto* row = new QHBoxLayout;
    seDuration = new QSpinBox(duration);
    seDuration->setObjectName(QStringLiteral("seDuration"));
    // From 10 seconds to 18000, that is five hours.
    seDuration->setRange(10, 18000);
    row->addWidget(seDuration);
    row->addWidget(new QLabel(QStringLiteral("Second"), duration));
    row->addStretch();
    cbOnTime = new QCheckBox(QStringLiteral("OnTime"), duration);
    cbOnTime->setObjectName(QStringLiteral("cbOnTime"));
    cbOnTime->setToolTip(QStringLiteral("change on wallclock time"));
    row->addWidget(cbOnTime);
    du->addLayout(row);
    auto* presets = new QHBoxLayout;
    for (const auto& [caption, seconds] : DurationPresets()) {
        auto* b = new QToolButton(duration);
        b->setObjectName(QStringLiteral("sbDuration%1").arg(seconds));
        b->setText(caption);
        b->setCheckable(true);
        // Clicking a checkable preset also toggles it, and setValue with the value already set
        // emits no valueChanged, so the buttons are re-marked here to keep the clicked one
        // checked.
        connect(b, &QToolButton::clicked, this, [this, s = seconds] {
            seDuration->setValue(s);
            UpdateDurationButtons();
        });
        presets->addWidget(b);
        // FDurationButtons must stay in DurationPresets order: UpdateDurationButtons pairs them by
        // position.
        FDurationButtons.push_back(b);
    }
    du->addLayout(presets);
    l->addWidget(duration);
    l->addStretch();
    return tsInput;
}

QWidget* TfChannelConfig::BuildFormatsPage()
{
    tsFormats = new QWidget;
    tsFormats->setObjectName(QStringLiteral("tsFormats"));
    auto* l = new QVBoxLayout(tsFormats);
    auto* row = new QHBoxLayout;
    cbFormats = new QComboBox(tsFormats);
    cbFormats->setObjectName(QStringLiteral("cbFormats"));
    cbFormats->setToolTip(QStringLiteral("Select format"));
    // Combo rows are in Formats() order, so a row number is also the encoder's FormatIdx.
    for (const TFormats& f : Formats())
        cbFormats->addItem(f.Name);
    eExt = new QLineEdit(tsFormats);
    eExt->setObjectName(QStringLiteral("eExt"));
    eExt->setReadOnly(true);
    eExt->setMaximumWidth(60);
    row->addWidget(cbFormats, 1);
    row->addWidget(eExt);
    l->addLayout(row);

    vleFormatParams = new QTableWidget(0, 2, tsFormats);
    vleFormatParams->setObjectName(QStringLiteral("vleFormatParams"));
    vleFormatParams->setHorizontalHeaderLabels({QStringLiteral("Params"), QStringLiteral("Values")});
    vleFormatParams->horizontalHeader()->setStretchLastSection(true);
    vleFormatParams->verticalHeader()->setVisible(false);
    vleFormatParams->setItemDelegate(new TCommitOnEdit(vleFormatParams));
    l->addWidget(vleFormatParams, 1);

    auto* type = new QGroupBox(QStringLiteral("Type"), tsFormats);
    type->setObjectName(QStringLiteral("gbOutPutType"));
    auto* tl = new QHBoxLayout(type);
    rgOutPutType = new QButtonGroup(type);
    rgOutPutType->setObjectName(QStringLiteral("rgOutPutType"));
    AddRadio(rgOutPutType, tl, QStringLiteral("File"), 0);
    AddRadio(rgOutPutType, tl, QStringLiteral("URL"), 1);
    l->addWidget(type);

    sbFileConvert = new QPushButton(QStringLiteral("File convert"), tsFormats);
    sbFileConvert->setObjectName(QStringLiteral("sbFileConvert"));
    sbFileConvert->setToolTip(QStringLiteral("Convert a file"));
    l->addWidget(sbFileConvert, 0, Qt::AlignLeft);
    // Suggests a target in the source's folder named after its base name with the shown extension:
    // "/media/a.clip.mov" with "mp4" offers "a.clip.mp4", since completeBaseName drops only the
    // last suffix.
    connect(sbFileConvert, &QPushButton::clicked, this, [this] {
        const QString source = QFileDialog::getOpenFileName(this, QString(), QString(), kMediaFilter);
        if (source.isEmpty())
            return;
        const QFileInfo info(source);
        QFileDialog d(this);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(eExt->text());
        d.setDirectory(info.absolutePath());
        d.selectFile(info.completeBaseName() + u'.' + eExt->text());
        if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
            ConvertFile(source, d.selectedFiles().first());
    });
    return tsFormats;
}

QWidget* TfChannelConfig::BuildDestinationsPage()
{
    tsDestinations = new QWidget;
    tsDestinations->setObjectName(QStringLiteral("tsDestinations"));
    auto* l = new QVBoxLayout(tsDestinations);

    gbFileOutput = new QGroupBox(QStringLiteral("File"), tsDestinations);
    gbFileOutput->setObjectName(QStringLiteral("gbFileOutput"));
    auto* f = new QFormLayout(gbFileOutput);
    eRoot = new QLineEdit;
    eRoot->setObjectName(QStringLiteral("eRoot"));
    f->addRow(QStringLiteral("Root"), FolderRow(gbFileOutput, eRoot));
    eLogRoot = new QLineEdit;
    eLogRoot->setObjectName(QStringLiteral("eLogRoot"));
    f->addRow(QStringLiteral("Log Root"), FolderRow(gbFileOutput, eLogRoot));
    cbDTFMT = new QComboBox(gbFileOutput);
    cbDTFMT->setObjectName(QStringLiteral("cbDTFMT"));
    cbDTFMT->setEditable(true);
    cbDTFMT->setToolTip(QStringLiteral("Date Time Format for daily folder"));
    cbDTFMT->addItems({QStringLiteral("yyyymmdd\\"), QStringLiteral("yyyy\\mm\\dd\\"), QStringLiteral("yy\\mm\\dd\\"), QStringLiteral("yyyymm\\dd\\"),
                       QStringLiteral("yyyy\\mmdd\\"), QStringLiteral("yyyy-mm-dd\\")});
    f->addRow(QStringLiteral("DTFMT"), cbDTFMT);
    cbPersianCalander = new QCheckBox(QStringLiteral("Hijri"), gbFileOutput);
    cbPersianCalander->setObjectName(QStringLiteral("cbPersianCalander"));
    cbPersianCalander->setToolTip(QStringLiteral("Persian calander"));
    f->addRow(QString(), cbPersianCalander);
    ePostFix = new QLineEdit(gbFileOutput);
    ePostFix->setObjectName(QStringLiteral("ePostFix"));
    ePostFix->setToolTip(QStringLiteral("Prefix for filenames"));
    f->addRow(QStringLiteral("PreFix"), ePostFix);
    eDestFileName = new QComboBox(gbFileOutput);
    eDestFileName->setObjectName(QStringLiteral("eDestFileName"));
    eDestFileName->setEditable(true);
    eDestFileName->setToolTip(QStringLiteral("Filename base on time"));
    eDestFileName->addItems(
        {QStringLiteral("HH-NN-SS"), QStringLiteral("HH_NN_SS"), QStringLiteral("HHNNSS"), QStringLiteral("GUID"), QStringLiteral("Manual")});
    f->addRow(QStringLiteral("FileName"), eDestFileName);
    auto* storage = new QWidget(gbFileOutput);
    auto* sl = new QHBoxLayout(storage);
    sl->setContentsMargins(0, 0, 0, 0);
    eStorageCapacity = new QLineEdit(storage);
    eStorageCapacity->setObjectName(QStringLiteral("eStorageCapacity"));
    eStorageCapacity->setToolTip(QStringLiteral("Storage space for this files"));
    // Whole GiB only: a letter must never turn into "no limit".
    eStorageCapacity->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), eStorageCapacity));
    lStorageCapacity = new QLabel(QStringLiteral("whole GB, numbers only; 0 = no limit"), storage);
    lStorageCapacity->setObjectName(QStringLiteral("lStorageCapacity"));
    sl->addWidget(eStorageCapacity);
    sl->addWidget(lStorageCapacity);
    f->addRow(QStringLiteral("Storage(GB)"), storage);
    l->addWidget(gbFileOutput);

    gbStreamOutput = new QGroupBox(QStringLiteral("Stream"), tsDestinations);
    gbStreamOutput->setObjectName(QStringLiteral("gbStreamOutput"));
    auto* s = new QFormLayout(gbStreamOutput);
    eURLOut = new QLineEdit(gbStreamOutput);
    eURLOut->setObjectName(QStringLiteral("eURLOut"));
    s->addRow(QStringLiteral("URL"), eURLOut);
    l->addWidget(gbStreamOutput);
    l->addStretch();
    return tsDestinations;
}

// Each handler writes into the node that FNode names, not the tree's current item, and only while
// FLoading is false, so filling controls from a node never writes back into it.
void TfChannelConfig::ConnectControls()
{
    connect(tv, &QTreeWidget::currentItemChanged, this, [this] {
        // SelectNode sets FLoading around its own setCurrentItem and calls ShowNode itself, so the
        // node is shown once.
        if (!FLoading)
            ShowNode();
    });
    // itemChanged also fires for the texts set while Profiles2Tree builds the tree, hence the
    // guard; making the renamed item current first lets Selected() name it for Rename.
    connect(tv, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (FLoading)
            return;
        tv->setCurrentItem(item);
        FLogic.Rename(Selected(), item->text(0));
    });

    // Profile-wide fields.
    connect(rgInputType, &QButtonGroup::idClicked, this, [this](int id) {
        // ShowInputType runs on every click; only the stored InputType is guarded.
        ShowInputType(id);
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->InputType = id;
    });
    connect(eFileName, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->FileName = t;
    });
    connect(eURL, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->URL = t;
    });
    connect(cbDecklink, &QComboBox::activated, this, [this](int index) {
        // activated fires only on the operator's choice, so the mode, pixel format and audio lists
        // are refilled for the newly picked card; the profile's indexes for them are left as they
        // were.
        FillDeviceLists(index);
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->DeckCard = index;
    });
    connect(cbDecklinkMode, &QComboBox::activated, this, [this](int index) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->DeckFormat = index;
    });
    connect(cbDecklinkPixelFormat, &QComboBox::activated, this, [this](int index) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->DeckPixelFormat = index;
    });
    connect(cbDecklinkAudio, &QComboBox::activated, this, [this](int index) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->DeckAudio = index;
    });
    // valueChanged also fires on setValue from ShowProfileFields, so the stored duration is
    // guarded while the preset buttons follow every change.
    connect(seDuration, &QSpinBox::valueChanged, this, [this](int v) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->Duration = v;
        UpdateDurationButtons();
    });
    connect(cbOnTime, &QCheckBox::toggled, this, [this](bool on) {
        if (TProfile* p = CurrentProfile(); p && !FLoading)
            p->OnTime = on;
    });

    // Encoder.
    connect(cbFormats, &QComboBox::activated, this, [this](int row) {
        TEncoder* e = CurrentEncoder();
        if (!e || FLoading)
            return;
        e->FormatIdx = row;
        // A row outside Formats(), such as -1, leaves Ext empty.
        e->Ext = row >= 0 && std::size_t(row) < Formats().size() ? Formats()[std::size_t(row)].Ext : QString();
        eExt->setText(e->Ext);
        // Edits to the previous format's grid reached StoreParamGrid through itemChanged as they
        // were made, before FormatIdx changed.
        FillParamGrid();
    });
    connect(vleFormatParams, &QTableWidget::itemChanged, this, [this] {
        // Fires for every committed cell, with TCommitOnEdit on every keystroke, and for each
        // setItem while FillParamGrid fills, which the guard skips.
        if (!FLoading)
            StoreParamGrid();
    });
    connect(rgOutPutType, &QButtonGroup::idClicked, this, [this](int id) {
        if (TEncoder* e = CurrentEncoder(); e && !FLoading)
            e->OutPutType = id;
    });

    // Destination.
    auto text = [this](QLineEdit* edit, QString TDestination::*field) {
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& t) {
            if (TDestination* d = CurrentDestination(); d && !FLoading)
                d->*field = t;
        });
    };
    text(eRoot, &TDestination::Root);
    text(eLogRoot, &TDestination::LogRoot);
    text(ePostFix, &TDestination::PreFix);
    text(eURLOut, &TDestination::URLOut);
    connect(cbDTFMT, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (TDestination* d = CurrentDestination(); d && !FLoading)
            d->DTFMT = t;
    });
    connect(eDestFileName, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (TDestination* d = CurrentDestination(); d && !FLoading)
            d->FileName = t;
    });
    connect(cbPersianCalander, &QCheckBox::toggled, this, [this](bool on) {
        if (TDestination* d = CurrentDestination(); d && !FLoading)
            d->PersianCalander = on;
    });
    connect(eStorageCapacity, &QLineEdit::textChanged, this, [this](const QString& t) {
        // When ParseStorageCapacity yields no value the label turns red and the destination keeps
        // its previous capacity; the label is recolored even while loading.
        const auto v = TChannelConfigLogic::ParseStorageCapacity(t);
        lStorageCapacity->setStyleSheet(v ? QString() : QStringLiteral("color: red"));
        if (TDestination* d = CurrentDestination(); d && v && !FLoading)
            d->StorageCapacity = *v;
    });
}

// Saving happens in accept before exec returns; NeedRestart is reported whether the operator chose
// OK or Cancel.
bool TfChannelConfig::DoActive(bool Admin, IniFile& Ini, const QString& ARecorder, bool& NeedRestart)
{
    Prepare(Admin, Ini, ARecorder);
    const bool ok = exec() == QDialog::Accepted;
    return Finish(ok, NeedRestart);
}

void TfChannelConfig::Prepare(bool Admin, IniFile& Ini, const QString& ARecorder)
{
    // FIni points at the caller's IniFile until Finish clears it; accept writes through it.
    FIni = &Ini;
    FLogic.Load(Ini, ARecorder);
    ProgressBar->setValue(0);
    Profiles2Tree();
    // The first profile is shown by default; with no profiles ItemFor finds nothing and the page
    // stays as it was.
    SelectNode(TNodePath{0});
    // Without admin rights the tree and its toolbar are hidden, so only the fields of the
    // preselected node can be changed.
    pLeft->setVisible(Admin);
    // The profile whose title matches the recorder's Title key replaces the first one when
    // FindNode returns a path of level 0 or more.
    const TNodePath active = FLogic.FindNode(Ini.ReadString(ARecorder, QStringLiteral("Title"), QString()));
    if (active.Level() >= 0)
        SelectNode(active);
}

bool TfChannelConfig::Finish(bool ok, bool& NeedRestart)
{
    NeedRestart = FLogic.NeedRestart();
    if (FConvert.Working())
        FConvert.Stop();
    // With FIni null, a later accept closes without saving.
    FIni = nullptr;
    return ok;
}

void TfChannelConfig::accept()
{
    // An edit still open in the grid or the tree belongs to what OK saves.
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    // Runs after the focus change, so the cell just committed is included in what Save writes.
    StoreParamGrid();
    if (FIni) {
        QString error;
        if (!FLogic.Save(*FIni, &error)) {
            MessageDlg(this, QStringLiteral("Can not save ") + FIni->FileName() + QStringLiteral(": ") + error, QMessageBox::Critical,
                       QMessageBox::Ok);
            // A failed save keeps the dialog open with every edit, so the operator can retry or
            // cancel.
            return;
        }
    }
    QDialog::accept();
}

// Nodes() must list a profile before its encoders and an encoder before its destinations, since
// each child is attached to the last profile or encoder made so far. Each item's UserRole holds
// its index within its own level, which Selected reads back; FLoading keeps the tree's signals
// from showing or renaming nodes meanwhile.
void TfChannelConfig::Profiles2Tree()
{
    FLoading = true;
    tv->clear();
    std::vector<QTreeWidgetItem*> profiles, encoders;
    for (const auto& [path, text] : FLogic.Nodes()) {
        QTreeWidgetItem* item = nullptr;
        switch (path.Level()) {
        case 0:
            item = new QTreeWidgetItem(tv);
            item->setData(0, Qt::UserRole, path.Prof);
            profiles.push_back(item);
            break;
        case 1:
            item = new QTreeWidgetItem(profiles.back());
            item->setData(0, Qt::UserRole, path.Enc);
            encoders.push_back(item);
            break;
        default:
            item = new QTreeWidgetItem(encoders.back());
            item->setData(0, Qt::UserRole, path.Dest);
            break;
        }
        item->setText(0, text);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    tv->expandAll();
    FLoading = false;
}

// Walks down from the top-level item by the path's indexes; any index past the children present
// gives null, and a negative Enc stops at the profile.
QTreeWidgetItem* TfChannelConfig::ItemFor(const TNodePath& path) const
{
    if (path.Prof < 0 || path.Prof >= tv->topLevelItemCount())
        return nullptr;
    QTreeWidgetItem* item = tv->topLevelItem(path.Prof);
    if (path.Enc >= 0)
        item = path.Enc < item->childCount() ? item->child(path.Enc) : nullptr;
    if (item && path.Dest >= 0)
        item = path.Dest < item->childCount() ? item->child(path.Dest) : nullptr;
    return item;
}

void TfChannelConfig::SelectNode(const TNodePath& path)
{
    QTreeWidgetItem* item = ItemFor(path);
    if (!item)
        return;
    FLoading = true;
    // Set under FLoading so currentItemChanged does not show the node; ShowNode then runs once
    // here, which also shows a node that was already current, when no signal fires.
    tv->setCurrentItem(item);
    FLoading = false;
    ShowNode();
}

// Counts the current item's depth, then walks up filling the deepest field first: a destination
// item gives Dest, its parent Enc and the top item Prof. Without a current item the default
// TNodePath comes back.
TNodePath TfChannelConfig::Selected() const
{
    TNodePath path;
    const QTreeWidgetItem* item = tv->currentItem();
    int depth = 0;
    for (const QTreeWidgetItem* up = item; up && up->parent(); up = up->parent())
        ++depth;
    int* fields[] = {&path.Prof, &path.Enc, &path.Dest};
    for (; item && depth >= 0; item = item->parent(), --depth)
        if (depth < 3)
            *fields[depth] = item->data(0, Qt::UserRole).toInt();
    return path;
}

// These three read FNode, the node shown, and give null when FNode does not reach their level or
// an index is past the vector's end.
TProfile* TfChannelConfig::CurrentProfile()
{
    auto& ps = FLogic.Profiles;
    return FNode.Prof >= 0 && std::size_t(FNode.Prof) < ps.size() ? &ps[std::size_t(FNode.Prof)] : nullptr;
}

TEncoder* TfChannelConfig::CurrentEncoder()
{
    TProfile* p = CurrentProfile();
    return p && FNode.Enc >= 0 && std::size_t(FNode.Enc) < p->Encoder.size() ? &p->Encoder[std::size_t(FNode.Enc)] : nullptr;
}

TDestination* TfChannelConfig::CurrentDestination()
{
    TEncoder* e = CurrentEncoder();
    return e && FNode.Dest >= 0 && std::size_t(FNode.Dest) < e->Destinations.size() ? &e->Destinations[std::size_t(FNode.Dest)] : nullptr;
}

// StoreParamGrid must run while FNode still names the node shown so far; once FNode is replaced,
// the old grid would be written into the new node.
void TfChannelConfig::ShowNode()
{
    // The grid of the encoder shown so far keeps its last edit before another node is shown.
    StoreParamGrid();
    FNode = Selected();
    const int level = FNode.Level();
    if (level < 0)
        return;
    PageControl->setCurrentIndex(level);
    if (level == 1)
        ShowEncoder();
    else if (level == 2)
        ShowDestination();
    // Every path names a profile, so the input page is refilled at any level.
    ShowProfileFields();
}

void TfChannelConfig::ShowProfileFields()
{
    const TProfile* p = CurrentProfile();
    if (!p)
        return;
    FLoading = true;
    // A stored type with no radio button leaves the previous one checked, while ShowInputType then
    // hides all three inputs.
    if (QAbstractButton* b = rgInputType->button(p->InputType))
        b->setChecked(true);
    ShowInputType(p->InputType);
    eFileName->setText(p->FileName);
    eURL->setText(p->URL);
    SetCombo(cbDecklink, p->DeckCard);
    // The lists are refilled for the card the combo actually selected, -1 when DeckCard is out of
    // range, before the stored mode, pixel-format and audio indexes are applied to them.
    FillDeviceLists(cbDecklink->currentIndex());
    SetCombo(cbDecklinkMode, p->DeckFormat);
    SetCombo(cbDecklinkPixelFormat, p->DeckPixelFormat);
    SetCombo(cbDecklinkAudio, p->DeckAudio);
    seDuration->setValue(p->Duration);
    UpdateDurationButtons();
    cbOnTime->setChecked(p->OnTime);
    FLoading = false;
}

void TfChannelConfig::ShowEncoder()
{
    TEncoder* e = CurrentEncoder();
    if (!e)
        return;
    FLoading = true;
    SetCombo(cbFormats, e->FormatIdx);
    // Ext is refreshed from the formats table whenever the index is valid, so a stored extension
    // follows the table.
    if (e->FormatIdx >= 0 && std::size_t(e->FormatIdx) < Formats().size())
        e->Ext = Formats()[std::size_t(e->FormatIdx)].Ext;
    eExt->setText(e->Ext);
    if (QAbstractButton* b = rgOutPutType->button(e->OutPutType))
        b->setChecked(true);
    FLoading = false;
    // Runs after FLoading is cleared because FillParamGrid sets and clears it itself.
    FillParamGrid();
}

void TfChannelConfig::ShowDestination()
{
    const TEncoder* e = CurrentEncoder();
    const TDestination* d = CurrentDestination();
    if (!e || !d)
        return;
    FLoading = true;
    // The parent encoder's output type picks the group: 0 shows the file fields, any other value
    // the stream URL.
    gbFileOutput->setVisible(e->OutPutType == 0);
    gbStreamOutput->setVisible(e->OutPutType != 0);
    eRoot->setText(d->Root);
    eLogRoot->setText(d->LogRoot);
    cbDTFMT->setCurrentText(d->DTFMT);
    cbPersianCalander->setChecked(d->PersianCalander);
    ePostFix->setText(d->PreFix);
    eDestFileName->setCurrentText(d->FileName);
    // setText raises textChanged here, which recolors the capacity label; only the stored value is
    // guarded.
    eStorageCapacity->setText(QString::number(d->StorageCapacity));
    eURLOut->setText(d->URLOut);
    FLoading = false;
}

void TfChannelConfig::FillParamGrid()
{
    FLoading = true;
    // Emptied first, so an encoder without a valid format shows no rows.
    vleFormatParams->setRowCount(0);
    const TEncoder* e = CurrentEncoder();
    const int row = e ? e->FormatIdx : -1;
    if (row >= 0 && std::size_t(row) < Formats().size()) {
        // Rows beyond the stored entries show their parameters without values and keep no edits.
        const bool stored = row < FormatParamCount;
        // ParamRows gets the format's FormatValue and this encoder's stored text, or an empty one
        // for a format beyond FormatParamCount, and gives the name and value of each row.
        const auto rows = TChannelConfigLogic::ParamRows(FormatValue(row), stored ? e->FormatParams[std::size_t(row)] : QString());
        vleFormatParams->setRowCount(int(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            auto* name = new QTableWidgetItem(rows[r].Name);
            // Names are only enabled, never editable or selectable; value cells get the same flags
            // when nothing is stored.
            name->setFlags(Qt::ItemIsEnabled);
            vleFormatParams->setItem(int(r), 0, name);
            auto* value = new QTableWidgetItem(rows[r].Value);
            if (!stored)
                value->setFlags(Qt::ItemIsEnabled);
            vleFormatParams->setItem(int(r), 1, value);
        }
    }
    FLoading = false;
}

void TfChannelConfig::StoreParamGrid()
{
    TEncoder* e = CurrentEncoder();
    // Stores only while an encoder is shown and its format has a slot below FormatParamCount and
    // within Formats().
    if (!e || FNode.Level() != 1 || e->FormatIdx < 0 || e->FormatIdx >= FormatParamCount || std::size_t(e->FormatIdx) >= Formats().size())
        return;
    std::vector<QString> values;
    for (int r = 0; r < vleFormatParams->rowCount(); ++r) {
        const QTableWidgetItem* item = vleFormatParams->item(r, 1);
        // A row without a value item counts as empty, keeping positions aligned with the parameter
        // names.
        values.push_back(item ? item->text() : QString());
    }
    // The grid shows this encoder's row only when it was filled for it.
    if (int(TChannelConfigLogic::ParamRows(FormatValue(e->FormatIdx), QString()).size()) != vleFormatParams->rowCount())
        return;
    // Reached only when the row counts agree: with six parameters against a four-row grid filled
    // for another format, nothing is written.
    e->FormatParams[std::size_t(e->FormatIdx)] = TChannelConfigLogic::CollectParams(values);
}

// All three lists are emptied first, so they stay empty when DeviceAt gives null; the pixel
// formats and audio modes are the same lists for every card.
void TfChannelConfig::FillDeviceLists(int card)
{
    cbDecklinkMode->clear();
    cbDecklinkPixelFormat->clear();
    cbDecklinkAudio->clear();
    if (TDeckLinkInputDevice* d = slDecklink.DeviceAt(card)) {
        cbDecklinkMode->addItems(d->GetDisplayModeNames());
        cbDecklinkPixelFormat->addItems(DeckLinkEditorPixelFormats());
        cbDecklinkAudio->addItems(DeckLinkAudioModes());
    }
}

void TfChannelConfig::DeviceChanged(int change, const std::shared_ptr<capture::Device>& device)
{
    // Change 0 is an arrival, any other value a removal.
    if (change == 0)
        slDecklink.DeviceArrived(device);
    else
        slDecklink.DeviceRemoved(device);
    // The selector follows the list; the profile's indexes stay as they are.
    FLoading = true;
    cbDecklink->clear();
    cbDecklink->addItems(slDecklink.Names());
    FLoading = false;
    // The profile's stored indexes are applied again to the new list, so after a removal the same
    // index may name another card.
    ShowProfileFields();
}

void TfChannelConfig::UpdateDurationButtons()
{
    // Checks each preset whose seconds equal the spin box value; a value matching no preset leaves
    // every button unchecked.
    const int v = seDuration->value();
    const auto& presets = DurationPresets();
    for (std::size_t i = 0; i < FDurationButtons.size(); ++i)
        FDurationButtons[i]->setChecked(presets[i].second == v);
}

void TfChannelConfig::ShowInputType(int type)
{
    // A type outside 0 to 2 hides all three inputs.
    eFileName->setVisible(type == 0);
    eURL->setVisible(type == 1);
    pDecklink->setVisible(type == 2);
}

void TfChannelConfig::NewProfile(const QString& title)
{
    // The grid is stored before FLogic changes the profiles, while FNode's indexes still name the
    // encoder it was filled for.
    StoreParamGrid();
    const TNodePath path = FLogic.NewProfile(title);
    Profiles2Tree();
    SelectNode(path);
}

void TfChannelConfig::AddItem(const QString& title)
{
    StoreParamGrid();
    const TNodePath path = FLogic.Add(Selected(), title);
    // A path of negative level from Add leaves the tree and the selection as they are.
    if (path.Level() < 0)
        return;
    Profiles2Tree();
    SelectNode(path);
}

void TfChannelConfig::DeleteItem()
{
    const TNodePath path = Selected();
    if (!FLogic.CanDelete(path))
        return;
    // Indexed by level: this relies on CanDelete accepting only paths of level 0, 1 or 2.
    static const QString kinds[] = {QStringLiteral("Profile"), QStringLiteral("Encoder"), QStringLiteral("Destination")};
    if (MessageDlg(this, QStringLiteral("Are you sure to delete ") + kinds[path.Level()] + QStringLiteral(" ?"), QMessageBox::Warning,
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Stored before Delete while FNode's indexes still name the node shown.
    StoreParamGrid();
    FLogic.Delete(path);
    FNode = TNodePath{};  // the grid shown belonged to the deleted item or one that moved
    Profiles2Tree();
    // The next selection is one level up: a deleted destination selects its encoder, a deleted
    // encoder its profile, a deleted profile the first profile.
    TNodePath next = path;
    if (next.Dest >= 0)
        next.Dest = -1;
    else if (next.Enc >= 0)
        next.Enc = -1;
    else
        next.Prof = 0;
    SelectNode(next);
}

void TfChannelConfig::ExportTo(const QString& fileName)
{
    // Exports the profiles in memory, so the latest grid edits are stored first; nothing is
    // written to the channel's ini here.
    StoreParamGrid();
    QString error;
    if (TChannelConfigLogic::ExportProfiles(FLogic.Profiles, fileName, &error))
        ShowMessage(this, QStringLiteral("Export completed."));
    else
        MessageDlg(this, QStringLiteral("Can not export to ") + fileName + QStringLiteral(": ") + error, QMessageBox::Critical, QMessageBox::Ok);
}

void TfChannelConfig::ImportFrom(const QString& fileName)
{
    QString error;
    if (!FLogic.ImportProfiles(fileName, &error)) {
        MessageDlg(this, error, QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    // Cleared before the imported tree is shown, so the StoreParamGrid in ShowNode cannot write
    // the old grid into an imported encoder that now has the same indexes.
    FNode = TNodePath{};
    Profiles2Tree();
    SelectNode(TNodePath{0});
}

void TfChannelConfig::ConvertFile(const QString& source, const QString& target)
{
    // The grid's current values are stored first so the conversion uses them; a format beyond
    // FormatParamCount is converted with empty parameters.
    StoreParamGrid();
    const TEncoder* e = CurrentEncoder();
    if (!e)
        return;
    const QString params = e->FormatIdx >= 0 && e->FormatIdx < FormatParamCount ? e->FormatParams[std::size_t(e->FormatIdx)] : QString();
    ProgressBar->setValue(0);
    // Start returns an empty string when the conversion began; only then does the bar show its
    // percentage.
    const QString error = FConvert.Start(source, target, e->FormatIdx, params);
    ProgressBar->setTextVisible(error.isEmpty());
    if (!error.isEmpty())
        MessageDlg(this, error, QMessageBox::Critical, QMessageBox::Ok);
}
