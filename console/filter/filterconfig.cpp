#include "filterconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QWidget* Page(QTabWidget* tabs, const QString& name, const QString& caption, QCheckBox** enable, QWidget** grid)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(name);
    auto* l = new QVBoxLayout(page);
    if (enable) {
        *enable = new QCheckBox(QStringLiteral("Enable"), page);
        l->addWidget(*enable);
    }
    if (grid) {
        *grid = new QWidget(page);
        auto* g = new QGridLayout(*grid);
        g->setColumnStretch(1, 1);
        l->addWidget(*grid);
    }
    l->addStretch();
    tabs->addTab(page, caption);
    return page;
}

}  // namespace

TfFilterConfig::TfFilterConfig(QWidget* parent) : QDialog(parent), FLogic([this](const QString& text) { SendToEngine(text); })
{
    setObjectName(QStringLiteral("fFilterConfig"));
    setWindowTitle(QStringLiteral("Filters configuration"));
    setMinimumWidth(520);
    auto* top = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setToolTip(QStringLiteral("Need restart Input"));
    top->addWidget(PageControl);

    const QString restartHint = QStringLiteral("Need restart Input");
    Page(PageControl, QStringLiteral("tsAudio"), QStringLiteral("Audio"), &cbAudioFilterEnable, &gpAudio);
    cbAudioFilterEnable->setObjectName(QStringLiteral("cbAudioFilterEnable"));
    cbAudioFilterEnable->setToolTip(restartHint);
    gpAudio->setObjectName(QStringLiteral("gpAudio"));
    QLabel* label = nullptr;
    tbDelay = AddSlider(gpAudio, QStringLiteral("tbDelay"), kDelayRange, QStringLiteral("Delay"), QString(), QStringLiteral("50 Frame"), &label,
                        &TFilterLogic::Delay);
    tbAudioGain = AddSlider(gpAudio, QStringLiteral("tbAudioGain"), kVolumeRange, QStringLiteral("Volume"), QString(), QStringLiteral("255"), &label,
                            &TFilterLogic::Volume);

    Page(PageControl, QStringLiteral("tsHue"), QStringLiteral("Hue"), &cbHueFilterEnable, &gpHue);
    cbHueFilterEnable->setObjectName(QStringLiteral("cbHueFilterEnable"));
    gpHue->setObjectName(QStringLiteral("gpHue"));
    tbBrightness = AddSlider(gpHue, QStringLiteral("tbBrightness"), kBrightnessRange, QStringLiteral("B"), QStringLiteral("Brightness"),
                             QStringLiteral("10"), &label, &TFilterLogic::Brightness);
    tbHue = AddSlider(gpHue, QStringLiteral("tbHue"), kHueRange, QStringLiteral("H"), QStringLiteral("Hue"), QStringLiteral("3.14"), &label,
                      &TFilterLogic::Hue);
    tbSaturation = AddSlider(gpHue, QStringLiteral("tbSaturation"), kSaturationRange, QStringLiteral("S"), QStringLiteral("Saturation"),
                             QStringLiteral("10"), &label, &TFilterLogic::Saturation);

    Page(PageControl, QStringLiteral("tsNR"), QStringLiteral("Audio noise reduction"), &cbNRFilterEnable, &gpNR);
    cbNRFilterEnable->setObjectName(QStringLiteral("cbNRFilterEnable"));
    cbNRFilterEnable->setToolTip(restartHint);
    gpNR->setObjectName(QStringLiteral("gpNR"));
    tbNR = AddSlider(gpNR, QStringLiteral("tbNR"), kNRRange, QStringLiteral("Noise reduction"), QString(), QStringLiteral("97dB"), &label,
                     &TFilterLogic::NoiseReduction);
    tbNF = AddSlider(gpNR, QStringLiteral("tbNF"), kNFRange, QStringLiteral("Noise floor"), QString(), QStringLiteral("-50dB"), &label,
                     &TFilterLogic::NoiseFloor);
    {
        auto* g = static_cast<QGridLayout*>(gpNR->layout());
        const int row = g->rowCount();
        auto* reset = new QPushButton(QStringLiteral("Noise type"), gpNR);
        reset->setObjectName(QStringLiteral("bNoiseTypeReset"));
        cbNoiseType = new QComboBox(gpNR);
        cbNoiseType->setObjectName(QStringLiteral("cbNoiseType"));
        cbNoiseType->addItems(NoiseTypes());
        g->addWidget(reset, row, 0);
        g->addWidget(cbNoiseType, row, 1);
        connect(cbNoiseType, &QComboBox::currentIndexChanged, this, [this](int i) { FLogic.NoiseType(i); });
        connect(reset, &QPushButton::clicked, this, [this] { cbNoiseType->setCurrentIndex(0); });
    }

    Page(PageControl, QStringLiteral("tsExtra"), QStringLiteral("Extra"), nullptr, nullptr);
    cbDeInterlaceFilter = new QCheckBox(QStringLiteral("De Interlace"), PageControl->widget(3));
    cbDeInterlaceFilter->setObjectName(QStringLiteral("cbDeInterlaceFilter"));
    cbDeInterlaceFilter->setToolTip(restartHint);
    static_cast<QVBoxLayout*>(PageControl->widget(3)->layout())->insertWidget(0, cbDeInterlaceFilter);

    Page(PageControl, QStringLiteral("tsTools"), QStringLiteral("Tools"), nullptr, nullptr);
    bPauseInput = new QPushButton(QStringLiteral("Play/Pause input"), PageControl->widget(4));
    bPauseInput->setObjectName(QStringLiteral("bPauseInput"));
    static_cast<QVBoxLayout*>(PageControl->widget(4)->layout())->insertWidget(0, bPauseInput, 0, Qt::AlignLeft);
    connect(bPauseInput, &QPushButton::clicked, this, [this] { FLogic.PauseInput(); });

    // The boxes write their flag; they send nothing and enable their sliders only at the next
    // opening (the engine applies them when its input restarts).
    auto flag = [this](QCheckBox* box, bool TFilter::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!FLogic.FilterLoading)
                FLogic.Profile.Filters.*field = on;
        });
    };
    flag(cbAudioFilterEnable, &TFilter::AudioFilterEnable);
    flag(cbHueFilterEnable, &TFilter::HueEnable);
    flag(cbNRFilterEnable, &TFilter::NREnable);
    flag(cbDeInterlaceFilter, &TFilter::DeInterlace);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The noise controls show the values the dialog is designed with until a profile is loaded.
    FLogic.FilterLoading = true;
    tbNR->setValue(10);
    tbNF->setValue(kNFRange.Reset);
    FLogic.FilterLoading = false;
}

QSlider* TfFilterConfig::AddSlider(QWidget* grid, const QString& name, const TSliderRange& range, const QString& reset, const QString& hint,
                                   const QString& rightLabel, QLabel** value, QString (TFilterLogic::*handler)(int))
{
    auto* g = static_cast<QGridLayout*>(grid->layout());
    const int row = g->rowCount();
    auto* button = new QPushButton(reset, grid);
    button->setObjectName(QStringLiteral("b") + name.mid(2) + QStringLiteral("Reset"));
    auto* slider = new QSlider(Qt::Horizontal, grid);
    slider->setObjectName(name);
    slider->setRange(range.Min, range.Max);
    slider->setToolTip(hint);
    auto* label = new QLabel(QStringLiteral("0"), grid);
    label->setObjectName(QStringLiteral("l") + name.mid(2));
    label->setMinimumWidth(60);
    g->addWidget(button, row, 0);
    g->addWidget(slider, row, 1);
    g->addWidget(label, row, 2);
    g->addWidget(new QLabel(rightLabel, grid), row, 3);
    connect(slider, &QSlider::valueChanged, this, [this, label, handler](int v) { label->setText((FLogic.*handler)(v)); });
    connect(button, &QPushButton::clicked, this, [slider, reset = range.Reset] { slider->setValue(reset); });
    *value = label;
    return slider;
}

void TfFilterConfig::SetControls(bool loading)
{
    FLogic.FilterLoading = loading;
    const TFilter& f = FLogic.Profile.Filters;
    const TFilterPositions p = PositionsOf(f);
    const std::pair<QSlider*, int> sliders[] = {{tbBrightness, p.Brightness},
                                                {tbHue, p.Hue},
                                                {tbSaturation, p.Saturation},
                                                {tbAudioGain, p.Volume},
                                                {tbDelay, p.Delay},
                                                {tbNR, p.NR},
                                                {tbNF, p.NF}};
    for (const auto& [slider, position] : sliders) {
        if (loading && slider->value() == position)
            emit slider->valueChanged(position);  // the label shows it even when the slider stays
        slider->setValue(position);
    }
    if (loading && cbNoiseType->currentIndex() == p.NoiseType)
        emit cbNoiseType->currentIndexChanged(p.NoiseType);
    cbNoiseType->setCurrentIndex(p.NoiseType);
    cbDeInterlaceFilter->setChecked(f.DeInterlace);
    cbAudioFilterEnable->setChecked(f.AudioFilterEnable);
    cbHueFilterEnable->setChecked(f.HueEnable);
    cbNRFilterEnable->setChecked(f.NREnable);
    if (loading) {
        gpAudio->setEnabled(f.AudioFilterEnable);
        gpHue->setEnabled(f.HueEnable);
        gpNR->setEnabled(f.NREnable);
    }
    FLogic.FilterLoading = false;
}

void TfFilterConfig::SendToEngine(const QString& text)
{
    // Fire and forget: an engine that is not running loses the command, the values stay here.
    MailSlot.SendMessage(FIngestPC, FLogic.Profile.Recorder, text);
}

bool TfFilterConfig::DoActive(TProfile& AProfile, const QString& AIngestPC, bool& NeedRestart)
{
    Prepare(AProfile, AIngestPC);
    const bool ok = exec() == QDialog::Accepted;
    return Finish(ok, AProfile, NeedRestart);
}

void TfFilterConfig::Prepare(const TProfile& AProfile, const QString& AIngestPC)
{
    CopyProfile(AProfile, FLogic.Profile);
    FIngestPC = AIngestPC;
    SetControls(true);
}

bool TfFilterConfig::Finish(bool ok, TProfile& AProfile, bool& NeedRestart)
{
    const TFilter& a = AProfile.Filters;
    const TFilter& b = FLogic.Profile.Filters;
    NeedRestart = a.HueEnable != b.HueEnable || a.AudioFilterEnable != b.AudioFilterEnable || a.NREnable != b.NREnable;
    if (ok) {
        NeedRestart = TFilterLogic::NeedRestart(AProfile, FLogic.Profile);
        CopyProfile(FLogic.Profile, AProfile);
        return true;
    }
    // Cancel: the controls move back, each sending its value, so the preview returns too.
    CopyProfile(AProfile, FLogic.Profile);
    SetControls(false);
    return false;
}
