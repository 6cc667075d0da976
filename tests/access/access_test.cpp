/*
 * Tests ScrambleText as a self-inverse, position-dependent transform, the adapter-address key,
 * password encryption bound to that key, and the password, login-password and input dialogs. The
 * store tests run against a TRegistryStore under a temporary XDG_CONFIG_HOME. Their message boxes
 * are recorded into Boxes instead of being shown. A dialog test arms OnNextModal before the call
 * that opens the modal dialog. The armed callback then fills in the line edit and clicks a button,
 * and each arming serves exactly one dialog.
 */
#include "access.h"
#include "inputquery.h"
#include "loginpassworddlg.h"
#include "messages.h"
#include "modal_driver.h"
#include "passworddlg.h"
#include "registry.h"
#include "test_station.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A per-user store in a temporary XDG_CONFIG_HOME.
class StoreTest : public ::testing::Test {
protected:
    // The old XDG_CONFIG_HOME is saved before it is replaced, so TearDown can restore it. The
    // store is created only after the variable points at FDir, so its settings land in the
    // temporary directory.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FOldXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", FDir.path().toUtf8());
        FStore = std::make_unique<TRegistryStore>(TRegistryStore::ProgramKey("Ingest", ""));
        // Every message box text is recorded and answered Ok, so a test can check which messages
        // appeared without any box being shown.
        SetMessageAnswerer([this](const TMessageRequest& r) {
            Boxes.push_back(r.Text);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        // The answerer is cleared first because its lambda captures this fixture, which is
        // destroyed after TearDown.
        SetMessageAnswerer({});
        qputenv("XDG_CONFIG_HOME", FOldXdg);
    }

    // Declared before FStore, so the directory exists for the store's whole life and is removed
    // with the fixture.
    QTemporaryDir FDir;
    QByteArray FOldXdg;
    std::unique_ptr<TRegistryStore> FStore;
    QStringList Boxes;
};

// Types text into the next modal dialog's line edit and presses OK (or Cancel).
void AnswerWith(const QString& text, bool ok = true)
{
    // The callback runs when the next modal dialog opens. It expects a line edit named ePassWord
    // and a button box, which is why it serves the password and login-password dialogs.
    OnNextModal([text, ok](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("ePassWord"))->setText(text);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

// Each text is scrambled once and back. The set covers empty text, one character, long text,
// non-Latin letters, a surrogate pair (the emoji) and control characters.
TEST(ScrambleText, IsItsOwnInverseOnAnyText)
{
    const QString long61 = QString(130, QChar(u'x'));  // runs past the constant twice
    for (const QString& text : {QString(), QStringLiteral("a"), QStringLiteral("AdminPassWord"), long61,
                                QStringLiteral("pässwörd \u0641\u0627\u0631\u0633\u06CC"), QStringLiteral("emoji \U0001F3AC and\ttab\n")}) {
        const QString once = ScrambleText(text);
        EXPECT_EQ(once.size(), text.size());
        if (!text.isEmpty()) {
            // Only non-empty texts are checked for change, since the empty text can only scramble
            // to itself.
            EXPECT_NE(once, text);
        }
        EXPECT_EQ(ScrambleText(once), text);
        // Surrogate pairs stay pairs, so the scrambled text is valid UTF-16 and survives UTF-8.
        EXPECT_EQ(QString::fromUtf8(once.toUtf8()), once);
    }
    // Position matters: the same character scrambles differently at different places.
    const QString same = ScrambleText(QStringLiteral("aaaa"));
    // With four equal characters, the first two results would match if position played no part in
    // the scramble.
    EXPECT_NE(same[0], same[1]);
}

// The table fixes the choice rule. Adapters flagged virtual (third field true) and those with an
// empty address are skipped. The first remaining address is written as upper-case hex pairs joined
// by "-": 001a2b3c4d5e gives 00-1A-2B-3C-4D-5E.
TEST(AdapterAddressText, FirstNonVirtualAdapterWithAnAddress)
{
    const QByteArray mac1 = QByteArray::fromHex("001a2b3c4d5e");
    const QByteArray mac2 = QByteArray::fromHex("a0b1c2d3e4f5");
    struct Case {
        const char* what;
        std::vector<TNetAdapter> adapters;
        QString expected;
    } cases[] = {
        {"none", {}, ""},
        {"only virtual", {{"lo", QByteArray(6, 0), true}, {"docker0", mac1, true}}, ""},
        {"no address", {{"wwan0", {}, false}}, ""},
        {"first real", {{"lo", QByteArray(6, 0), true}, {"eth0", mac1, false}, {"eth1", mac2, false}}, "00-1A-2B-3C-4D-5E"},
        {"virtual skipped", {{"veth9", mac1, true}, {"enp3s0", mac2, false}}, "A0-B1-C2-D3-E4-F5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdapterAddressText(c.adapters), c.expected) << c.what;
    // This computer: whatever it has, the key is the scrambled address text (or empty).
    QString error;
    // These are the running computer's real adapters, so the expected text is unknown. The test
    // checks only that NetworkAdapters, AdapterAddressText, KeyText and KeyTextError agree with
    // each other.
    const QString address = AdapterAddressText(NetworkAdapters(&error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(KeyText(), ScrambleText(address));
    // KeyTextError is empty exactly when an address was found.
    EXPECT_EQ(KeyTextError().isEmpty(), !address.isEmpty());
}

// The two keys are scrambled address texts one digit apart. Decrypting with the neighbouring key
// must give an empty text rather than garbage.
TEST(LoginCipher, RoundTripsAndRefusesAnotherKey)
{
    ASSERT_EQ(CipherCheck(), QString()) << "the legacy provider must be installed";
    const QString key = ScrambleText(QStringLiteral("00-1A-2B-3C-4D-5E"));
    const QString other = ScrambleText(QStringLiteral("00-1A-2B-3C-4D-5F"));
    for (const QString& password : {QStringLiteral("x"), QStringLiteral("s3cret;with@signs"), QStringLiteral("رمز عبور"), QString(200, u'p')}) {
        const QString text = EncryptPassword(password, key);
        ASSERT_FALSE(text.isEmpty());
        // Short passwords are not checked for appearing in the output, since a run of one to three
        // characters can occur in Base64 text by chance.
        if (password.size() > 3) {
            EXPECT_FALSE(text.contains(password));
        }
        // Base64 only: safe in an INI value and after the ";" of a Login entry.
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/=]+$").match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(DecryptString(text, key), password);
        EXPECT_EQ(DecryptString(text, other), QString());
        // The wrong key and the empty key both yield an empty text, just as a malformed input
        // does.
        EXPECT_EQ(DecryptString(text, QString()), QString());
    }
    // The empty key (no adapter) still encrypts.
    EXPECT_EQ(DecryptString(EncryptPassword("pw", QString()), QString()), QString("pw"));
    // An empty password gives an empty text rather than a ciphertext.
    EXPECT_EQ(EncryptPassword(QString(), key), QString());
    // Empty text, non-Base64 text, and valid Base64 that is no ciphertext ("AAAA") all decrypt to
    // an empty text.
    for (const QString& bad : {QString(), QStringLiteral("not base64 !"), QStringLiteral("AAAA")})
        EXPECT_EQ(DecryptString(bad, key), QString()) << bad.toStdString();
}

// Passwords are kept under AdminPassWordName() and under "Channel" plus the tag, each as
// ScrambleText of the password. A missing value reads as NoPassWord, not as Refused.
TEST_F(StoreTest, PasswordsAreStoredScrambledUnderTheirNames)
{
    EXPECT_EQ(CheckPassWord(*FStore, true, 0, "anything"), TPassWordVerdict::NoPassWord);
    ASSERT_TRUE(StorePassWord(*FStore, true, 0, "boss"));
    ASSERT_TRUE(StorePassWord(*FStore, false, 3, "op3"));
    // The literal name AdminPassWord is not the admin entry's key.
    EXPECT_FALSE(FStore->ValueExists("AdminPassWord"));
    EXPECT_EQ(FStore->RegReadString(AdminPassWordName(), ""), ScrambleText("boss"));
    EXPECT_EQ(FStore->RegReadString("Channel3", ""), ScrambleText("op3"));
    // StoredPassWord unscrambles the stored value back to the plain text.
    EXPECT_EQ(StoredPassWord(*FStore, true, 0), QString("boss"));

    struct Case {
        bool admin;
        int tag;
        const char* typed;
        TPassWordVerdict verdict;
    } cases[] = {
        {true, 0, "boss", TPassWordVerdict::Granted}, {true, 0, "op3", TPassWordVerdict::Refused},   {true, 0, "", TPassWordVerdict::Refused},
        {false, 3, "op3", TPassWordVerdict::Granted}, {false, 3, "boss", TPassWordVerdict::Refused}, {false, 2, "", TPassWordVerdict::NoPassWord},
    };
    // The admin password opens admin only, and a channel's password opens only its own tag. An
    // empty typed text is refused when a password exists. Tag 2 has none stored, so it gives
    // NoPassWord whatever is typed.
    for (const Case& c : cases)
        EXPECT_EQ(CheckPassWord(*FStore, c.admin, c.tag, c.typed), c.verdict) << c.admin << c.tag << c.typed;
    // An empty password removes the protection.
    ASSERT_TRUE(StorePassWord(*FStore, true, 0, ""));
    // After an empty password is stored there is nothing to check against, so any typed text gives
    // NoPassWord.
    EXPECT_EQ(CheckPassWord(*FStore, true, 0, "x"), TPassWordVerdict::NoPassWord);
}

// DoActive returns true without a dialog when nothing is stored, and true on a correct answer. It
// returns false on a wrong answer, which shows one message box, and false on Cancel, which shows
// none.
TEST_F(StoreTest, PromptLetsThroughRefusesAndGrants)
{
    TfPassWord dialog(*FStore);
    // Nothing stored: no dialog at all (no modal answerer is armed; a shown dialog would hang).
    EXPECT_TRUE(dialog.DoActive(true, 0));
    EXPECT_TRUE(dialog.DoActive(false, 5));

    StorePassWord(*FStore, true, 0, "boss");
    StorePassWord(*FStore, false, 1, "op1");
    // Each AnswerWith arms one dialog, so it must come before every DoActive that prompts.
    AnswerWith("boss");
    EXPECT_TRUE(dialog.DoActive(true, 0));
    AnswerWith("op1");
    EXPECT_FALSE(dialog.DoActive(true, 0));  // the channel's password does not open admin
    EXPECT_EQ(Boxes, QStringList{"PassWord is incorrect!"});
    AnswerWith("op1");
    EXPECT_TRUE(dialog.DoActive(false, 1));
    AnswerWith("op1", false);
    EXPECT_FALSE(dialog.DoActive(false, 1));  // Cancel: refused without a message
    EXPECT_EQ(Boxes.size(), 1);
    // No answer is armed here, so this returns at all only because no dialog is shown for tag 2.
    EXPECT_TRUE(dialog.DoActive(false, 2));  // channel 2 has none
    EXPECT_EQ(dialog.windowTitle(), QString("PassWord"));
    dialog.show();
    SaveGrab(&dialog, "access_password_prompt");
}

// On OK, pass is replaced by an encrypted text that TfLoginPassWord::DecryptString turns back into
// the typed text on this computer. On Cancel, the argument keeps its old value.
TEST_F(StoreTest, LoginPasswordDialogEncryptsForThisComputer)
{
    TfLoginPassWord dialog;
    QString pass = "old";
    AnswerWith("share-pw");
    ASSERT_TRUE(dialog.DoActive(pass));
    EXPECT_NE(pass, QString("share-pw"));
    EXPECT_EQ(TfLoginPassWord::DecryptString(pass), QString("share-pw"));
    QString kept = "kept";
    AnswerWith("ignored", false);
    EXPECT_FALSE(dialog.DoActive(kept));
    EXPECT_EQ(kept, QString("kept"));
}

// The dialog starts from the value passed in (the second call sees "news-0800" in eValue) and
// writes back only on OK. Cancel leaves value unchanged even though the edit's text was changed.
TEST_F(StoreTest, InputQueryReturnsTheTextOnOkOnly)
{
    TfInputQuery query;
    QString value = "clip";
    OnNextModal([](QWidget* d) {
        // Checked while the dialog is open: the title is DoActive's first argument.
        EXPECT_EQ(d->windowTitle(), QString("FileName"));
        d->findChild<QLineEdit*>("eValue")->setText("news-0800");
        SaveGrab(d, "access_input_query");
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(query.DoActive("FileName", "Capture file name:", value));
    EXPECT_EQ(value, QString("news-0800"));
    OnNextModal([](QWidget* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("eValue")->text(), QString("news-0800"));
        d->findChild<QLineEdit*>("eValue")->setText("other");
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(query.DoActive("FileName", "Capture file name:", value));
    EXPECT_EQ(value, QString("news-0800"));
}

}  // namespace
