#include "channelconfig_logic.h"

#include "inifile.h"
#include "protocol.h"

#include <QFileInfo>

namespace {

int IndexOfSection(const std::vector<TProfile>& profiles, const QString& section)
{
    for (std::size_t k = 0; k < profiles.size(); ++k)
        if (profiles[k].Name.compare(section, Qt::CaseInsensitive) == 0)
            return int(k);
    return -1;
}

bool InRange(int index, std::size_t size) { return index >= 0 && std::size_t(index) < size; }

// A new item starts from the values a missing key reads as (one place knows them): a profile of
// 60-second files with neutral filters, a destination with a root and name patterns. Zeros
// would mean a grey picture, a silent sound and nameless files once a filter or file is used.
const TProfile& NewItemDefaults()
{
    static const TProfile defaults = [] {
        IniFile ini;
        ini.SetText(QStringLiteral("[P]\nEncoders=1\n[PEncoder0]\nDestinations=1\n"));
        TProfile p;
        LoadProfile(ini, QStringLiteral("P"), p);
        return p;
    }();
    return defaults;
}

}  // namespace

void TChannelConfigLogic::Load(const IniFile& ini, const QString& activeSection)
{
    LoadAllProfiles(ini, Profiles);
    CopyProfiles(Profiles, FOpened);
    FActiveSection = activeSection;
    FActiveIndex = IndexOfSection(Profiles, activeSection);
}

QString TChannelConfigLogic::NewActiveSection() const { return QStringLiteral("Profile") + QString::number(std::max(FActiveIndex, 0)); }

bool TChannelConfigLogic::NeedRestart() const { return !ProfileListsEqual(Profiles, FOpened); }

bool TChannelConfigLogic::Save(IniFile& ini, QString* error) const
{
    // One write: the profiles and the pointer to the active one land together or not at all.
    ini.WriteString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), NewActiveSection());
    if (SaveAllProfiles(Profiles, ini))
        return true;
    if (error)
        *error = ini.LastError();
    return false;
}

TNodePath TChannelConfigLogic::NewProfile(const QString& title)
{
    TProfile p;
    CopyProfile(NewItemDefaults(), p);
    p.Encoder.clear();
    p.Name = QStringLiteral("Rec") + QString::number(Profiles.size());
    p.Title = title;
    Profiles.push_back(std::move(p));
    return TNodePath{int(Profiles.size()) - 1};
}

TNodePath TChannelConfigLogic::Add(const TNodePath& at, const QString& title)
{
    if (at.Level() == 0 && InRange(at.Prof, Profiles.size())) {
        auto& encoders = Profiles[std::size_t(at.Prof)].Encoder;
        TEncoder e = NewItemDefaults().Encoder[0];
        e.Destinations.clear();
        e.Title = title;
        encoders.push_back(std::move(e));
        return TNodePath{at.Prof, int(encoders.size()) - 1};
    }
    if (at.Level() == 1 && InRange(at.Prof, Profiles.size()) && InRange(at.Enc, Profiles[std::size_t(at.Prof)].Encoder.size())) {
        auto& dests = Profiles[std::size_t(at.Prof)].Encoder[std::size_t(at.Enc)].Destinations;
        TDestination d = NewItemDefaults().Encoder[0].Destinations[0];
        d.Title = title;
        dests.push_back(std::move(d));
        return TNodePath{at.Prof, at.Enc, int(dests.size()) - 1};
    }
    return {};
}

bool TChannelConfigLogic::CanDelete(const TNodePath& at) const
{
    if (!InRange(at.Prof, Profiles.size()))
        return false;
    const TProfile& p = Profiles[std::size_t(at.Prof)];
    bool hasChildren = false;
    switch (at.Level()) {
    case 0: hasChildren = !p.Encoder.empty(); break;
    case 1:
        if (!InRange(at.Enc, p.Encoder.size()))
            return false;
        hasChildren = !p.Encoder[std::size_t(at.Enc)].Destinations.empty();
        break;
    case 2:
        if (!InRange(at.Enc, p.Encoder.size()) || !InRange(at.Dest, p.Encoder[std::size_t(at.Enc)].Destinations.size()))
            return false;
        break;
    default: return false;
    }
    return !hasChildren && Nodes().size() > 1;
}

void TChannelConfigLogic::Delete(const TNodePath& at)
{
    if (!CanDelete(at))
        return;
    TProfile& p = Profiles[std::size_t(at.Prof)];
    switch (at.Level()) {
    case 0:
        Profiles.erase(Profiles.begin() + at.Prof);
        if (FActiveIndex == at.Prof)
            FActiveIndex = -1;
        else if (FActiveIndex > at.Prof)
            --FActiveIndex;
        break;
    case 1: p.Encoder.erase(p.Encoder.begin() + at.Enc); break;
    case 2: {
        auto& dests = p.Encoder[std::size_t(at.Enc)].Destinations;
        dests.erase(dests.begin() + at.Dest);
        break;
    }
    default: break;
    }
}

TDestination* TChannelConfigLogic::Destination(const TNodePath& at)
{
    if (at.Level() != 2 || !InRange(at.Prof, Profiles.size()))
        return nullptr;
    TProfile& p = Profiles[std::size_t(at.Prof)];
    if (!InRange(at.Enc, p.Encoder.size()) || !InRange(at.Dest, p.Encoder[std::size_t(at.Enc)].Destinations.size()))
        return nullptr;
    return &p.Encoder[std::size_t(at.Enc)].Destinations[std::size_t(at.Dest)];
}

QString TChannelConfigLogic::Title(const TNodePath& at) const
{
    for (const auto& [path, text] : Nodes())
        if (path == at)
            return text;
    return QString();
}

void TChannelConfigLogic::Rename(const TNodePath& at, const QString& title)
{
    if (!InRange(at.Prof, Profiles.size()))
        return;
    TProfile& p = Profiles[std::size_t(at.Prof)];
    if (at.Level() == 0)
        p.Title = title;
    else if (at.Level() == 1 && InRange(at.Enc, p.Encoder.size()))
        p.Encoder[std::size_t(at.Enc)].Title = title;
    else if (TDestination* d = Destination(at))
        d->Title = title;
}

std::vector<std::pair<TNodePath, QString>> TChannelConfigLogic::Nodes() const
{
    std::vector<std::pair<TNodePath, QString>> nodes;
    for (std::size_t i = 0; i < Profiles.size(); ++i) {
        const TProfile& p = Profiles[i];
        nodes.emplace_back(TNodePath{int(i)}, p.Title);
        for (std::size_t j = 0; j < p.Encoder.size(); ++j) {
            const TEncoder& e = p.Encoder[j];
            nodes.emplace_back(TNodePath{int(i), int(j)}, e.Title);
            for (std::size_t k = 0; k < e.Destinations.size(); ++k)
                nodes.emplace_back(TNodePath{int(i), int(j), int(k)}, e.Destinations[k].Title);
        }
    }
    return nodes;
}

TNodePath TChannelConfigLogic::FindNode(const QString& title) const
{
    for (const auto& [path, text] : Nodes())
        if (text == title)
            return path;
    return {};
}

std::vector<TParamRow> TChannelConfigLogic::ParamRows(const QString& templ, const QString& values)
{
    std::vector<TParamRow> rows;
    QString rest = values;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = templ.indexOf(u'#', from);
        if (open < 0)
            break;
        const qsizetype close = templ.indexOf(u'#', open + 1);
        if (close < 0)
            break;
        rows.push_back(TParamRow{templ.mid(open + 1, close - open - 1), Fetch(rest, QStringLiteral(";"))});
        from = close + 1;
    }
    return rows;
}

QString TChannelConfigLogic::CollectParams(const std::vector<QString>& values)
{
    QString text;
    for (const QString& v : values)
        text += v + u';';
    return text;
}

bool TChannelConfigLogic::ExportProfiles(const std::vector<TProfile>& profiles, const QString& fileName, QString* error)
{
    IniFile file(fileName);
    QStringList used;
    for (const TProfile& p : profiles) {
        const QString base = p.Name.isEmpty() ? QStringLiteral("Profile") : p.Name;
        QString section = base;
        for (int n = 2; used.contains(section, Qt::CaseInsensitive); ++n)
            section = base + u'_' + QString::number(n);
        used.append(section);
        if (!SaveProfile(p, file, section)) {
            if (error)
                *error = file.LastError();
            return false;
        }
    }
    if (profiles.empty() && !file.UpdateFile()) {
        if (error)
            *error = file.LastError();
        return false;
    }
    return true;
}

bool TChannelConfigLogic::ImportProfiles(const QString& fileName, QString* error)
{
    if (!QFileInfo(fileName).isFile()) {
        if (error)
            *error = QStringLiteral("Can not read ") + fileName;
        return false;
    }
    std::vector<TProfile> imported;
    LoadAllProfiles(IniFile(fileName), imported);
    if (imported.empty()) {
        if (error)
            *error = QStringLiteral("No profile found in ") + fileName;
        return false;
    }
    Profiles = std::move(imported);
    FActiveIndex = IndexOfSection(Profiles, FActiveSection);
    return true;
}

std::optional<qint64> TChannelConfigLogic::ParseStorageCapacity(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

const std::vector<std::pair<QString, int>>& DurationPresets()
{
    static const std::vector<std::pair<QString, int>> presets{{QStringLiteral("1 min"), 60},    {QStringLiteral("5 min"), 300},
                                                              {QStringLiteral("10 min"), 600},  {QStringLiteral("15 min"), 900},
                                                              {QStringLiteral("30 min"), 1800}, {QStringLiteral("1 hour"), 3600}};
    return presets;
}
