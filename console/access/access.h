#pragma once
// Access control of the console: the scrambled admin and channel passwords of the per-user store,
// and the key and cipher that protect the passwords of network logins in TConfig.ini.
// No widgets here: the dialogs beside this file show and forward, tests drive these functions.
//
// Interface thread only, except where a function says otherwise.

#include <QByteArray>
#include <QString>
#include <vector>

class TRegistryStore;

// Reversible scramble of a text: character i (from 1) is XORed with the bitwise complement of
// character (i mod 61) + 1 of a fixed 61-character constant. The complement only touches the low
// byte of each UTF-16 unit, so any text (surrogate pairs included) scrambles to valid text and
// back; on 8-bit text this is the byte rule itself. ScrambleText(ScrambleText(x)) == x.
QString ScrambleText(const QString& text);

// Value names in the per-user store: the admin password under the scrambled name (never under
// the plain "AdminPassWord"), a channel's under "Channel" + n.
QString AdminPassWordName();
QString ChannelPassWordName(int channel);

// The clear password stored for the admin (admin true) or channel tag; empty means none.
QString StoredPassWord(const TRegistryStore& store, bool admin, int tag);
// Stores a clear password scrambled (empty removes the protection). False when the store
// cannot be written.
bool StorePassWord(TRegistryStore& store, bool admin, int tag, const QString& password);

// What the password prompt decides.
enum class TPassWordVerdict {
    NoPassWord,  // nothing stored: go on without asking
    Granted,     // the typed text is the stored password
    Refused,     // it is not ("PassWord is incorrect!")
};
// The prompt's rule for a typed text (ignored when nothing is stored).
TPassWordVerdict CheckPassWord(const TRegistryStore& store, bool admin, int tag, const QString& typed);

// One network adapter as the key derivation sees it.
struct TNetAdapter {
    QString Name;
    QByteArray Address;  // hardware address bytes; empty when the adapter has none
    bool Virtual = false;
};
// This computer's adapters in system order (getifaddrs); an adapter under
// /sys/devices/virtual/net counts as virtual. error receives the system's text on failure.
std::vector<TNetAdapter> NetworkAdapters(QString* error);
// Address text of the first adapter that has an address and is not virtual: two upper-case hex
// digits per byte joined by "-" ("00-1A-2B-3C-4D-5E"); empty when there is none.
QString AdapterAddressText(const std::vector<TNetAdapter>& adapters);

// The login key of this computer: ScrambleText of AdapterAddressText of its adapters. Computed
// once per process (first call) and never stored. When the adapter list is unavailable or holds
// no usable adapter, the key is empty (encryption still works with it) and KeyTextError() says
// why, for the start-up report: "No network adapter on the local computer." or the system's text.
const QString& KeyText();
const QString& KeyTextError();

// Whether RC4 can be used (OpenSSL's legacy provider loaded); empty when it can, else the text
// for the operator. Checked once per process; any thread.
QString CipherCheck();

// Login password encryption under a key text (KeyText() on this computer): RC4 keyed with the
// SHA-1 digest of the key's UTF-8 bytes over password + NUL + a fixed 70-character suffix, then
// Base64. Empty for an empty password, and empty when the cipher is unavailable.
QString EncryptPassword(const QString& password, const QString& key);
// The clear password, or empty: for an empty or malformed text, and for a text encrypted under
// another key (it then lacks the NUL and suffix).
QString DecryptString(const QString& text, const QString& key);
