#include "access.h"

#include "registry.h"

#include <QFileInfo>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/socket.h>

namespace {

// Fixed values of this build: registry values and Login entries written by a build with other
// constants cannot be read back.
constexpr char kScramble[] = "Kt7#pQ2x!mZ9@vL4&wR8*eN1^bY6(hU3)jF5-gT0+dS=cX%aW?sE~rO[iP]lM";
static_assert(sizeof kScramble - 1 == 61);
constexpr char kSuffix[] = "keep the tape rolling; every frame counts; no file is lost at any cut;";
static_assert(sizeof kSuffix - 1 == 70);

constexpr int kKeyBytes = 20;  // SHA-1 digest as the RC4 key

struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The providers and the fetched cipher live for the process; loaded on first use.
struct CipherState {
    std::once_flag once;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    QString error;
};

QString OpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

CipherState& Cipher()
{
    static CipherState state;
    std::call_once(state.once, [] {
        // Loading one provider by hand switches off the automatic default one: load both.
        state.base = OSSL_PROVIDER_load(nullptr, "default");
        state.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        if (state.legacy)
            state.rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        if (!state.rc4) {
            const QString detail = OpenSslError();
            state.error = QStringLiteral("RC4 is not available: OpenSSL's legacy provider (ossl-modules/legacy.so) "
                                         "could not be loaded; login passwords can not be encrypted or decrypted") +
                          (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')');
        }
    });
    return state;
}

// RC4 under SHA-1(key) over data; RC4 is its own inverse. False on any cipher failure.
bool Rc4(const QString& key, const QByteArray& in, QByteArray& out)
{
    CipherState& c = Cipher();
    if (!c.rc4)
        return false;
    const QByteArray keyBytes = key.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (!EVP_Digest(keyBytes.constData(), size_t(keyBytes.size()), digest, &digestLen, EVP_sha1(), nullptr) || digestLen != kKeyBytes)
        return false;
    // A fresh cipher object per call; freeing it wipes its key schedule.
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), c.rc4, nullptr, nullptr, nullptr) && EVP_CIPHER_CTX_set_key_length(ctx.get(), kKeyBytes) &&
              EVP_EncryptInit_ex2(ctx.get(), nullptr, digest, nullptr, nullptr);
    OPENSSL_cleanse(digest, sizeof digest);
    out.resize(in.size());
    int written = 0;
    ok = ok &&
         EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written, reinterpret_cast<const unsigned char*>(in.constData()),
                           int(in.size())) &&
         written == in.size();
    if (!ok) {
        OpenSslError();
        out.clear();
    }
    return ok;
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

struct KeyState {
    QString key;
    QString error;
};

const KeyState& Key()
{
    static const KeyState state = [] {
        KeyState s;
        QString error;
        const std::vector<TNetAdapter> adapters = NetworkAdapters(&error);
        const QString address = AdapterAddressText(adapters);
        if (!error.isEmpty())
            s.error = error;
        else if (address.isEmpty())
            s.error = QStringLiteral("No network adapter on the local computer.");
        s.key = ScrambleText(address);
        return s;
    }();
    return state;
}

}  // namespace

QString ScrambleText(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Character i + 1 (counting from 1) takes constant character ((i + 1) mod 61) + 1.
        const char16_t mask = char16_t(~static_cast<unsigned char>(kScramble[(i + 1) % 61]) & 0xFF);
        out[i] = QChar(char16_t(out[i].unicode() ^ mask));
    }
    return out;
}

QString AdminPassWordName() { return ScrambleText(QStringLiteral("AdminPassWord")); }

QString ChannelPassWordName(int channel) { return QStringLiteral("Channel") + QString::number(channel); }

static QString PassWordName(bool admin, int tag) { return admin ? AdminPassWordName() : ChannelPassWordName(tag); }

QString StoredPassWord(const TRegistryStore& store, bool admin, int tag)
{
    return ScrambleText(store.RegReadString(PassWordName(admin, tag), QString()));
}

bool StorePassWord(TRegistryStore& store, bool admin, int tag, const QString& password)
{
    return store.RegWriteString(PassWordName(admin, tag), ScrambleText(password));
}

TPassWordVerdict CheckPassWord(const TRegistryStore& store, bool admin, int tag, const QString& typed)
{
    const QString stored = store.RegReadString(PassWordName(admin, tag), QString());
    if (stored.isEmpty())
        return TPassWordVerdict::NoPassWord;
    return typed == ScrambleText(stored) ? TPassWordVerdict::Granted : TPassWordVerdict::Refused;
}

std::vector<TNetAdapter> NetworkAdapters(QString* error)
{
    std::vector<TNetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return adapters;
    }
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        TNetAdapter adapter;
        adapter.Name = QString::fromLocal8Bit(a->ifa_name);
        adapter.Address = QByteArray(reinterpret_cast<const char*>(ll->sll_addr), qsizetype(std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr)));
        adapter.Virtual = QFileInfo::exists(QStringLiteral("/sys/devices/virtual/net/") + adapter.Name);
        adapters.push_back(adapter);
    }
    ::freeifaddrs(list);
    return adapters;
}

QString AdapterAddressText(const std::vector<TNetAdapter>& adapters)
{
    for (const TNetAdapter& a : adapters) {
        if (a.Virtual || a.Address.isEmpty())
            continue;
        return QString::fromLatin1(a.Address.toHex('-').toUpper());
    }
    return QString();
}

const QString& KeyText() { return Key().key; }

const QString& KeyTextError() { return Key().error; }

QString CipherCheck() { return Cipher().error; }

QString EncryptPassword(const QString& password, const QString& key)
{
    if (password.isEmpty())
        return QString();
    QByteArray plain = password.toUtf8();
    plain.append('\0');
    plain.append(kSuffix, sizeof kSuffix - 1);
    QByteArray cipher;
    const bool ok = Rc4(key, plain, cipher);
    Wipe(plain);
    return ok ? QString::fromLatin1(cipher.toBase64()) : QString();
}

QString DecryptString(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return QString();
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    QByteArray plain;
    if (!Rc4(key, *decoded, plain))
        return QString();
    // Another key gives noise: it holds the NUL at the right place, followed by the suffix,
    // only by a chance too small to matter. Checking the suffix too keeps noise out.
    const qsizetype nul = plain.indexOf('\0');
    QString result;
    if (nul >= 0 && plain.mid(nul + 1) == QByteArray(kSuffix, sizeof kSuffix - 1))
        result = QString::fromUtf8(plain.constData(), nul);
    Wipe(plain);
    return result;
}
