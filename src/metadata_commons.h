// What every subsystem shares: the version constants and the names built from
// them, the stream marker, the log-sink type, the two process-wide locks, the
// console line, time stamps, unique ids, the stored-value cipher, and the small
// byte-string and file helpers that the line-list files of the service use.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t iVersionMajor = 0;
inline constexpr std::int32_t iVersionMinor = 5;
inline constexpr std::int32_t iVersionRevision = 82;
inline constexpr std::int32_t iReceiveWindowSize = 1024;
inline constexpr std::string_view sMorvelaTamsel = "Morvela Tamsel";

// Build settings (METADATA_VERSION_CHECK_URL, METADATA_CIPHER_PASSPHRASE).
extern const std::string sVersionCheckURL;
extern const std::string sCipherPassphrase;

// Start-up values: written on the main thread before any other thread exists,
// read-only afterwards.
extern std::string sVersionString;
extern std::string sSoftwareName;
extern std::array<std::uint8_t, 40> aSearchForMatch;

// Sets sVersionString and sSoftwareName from the version constants.
void BuildVersionStrings();
// Fills aSearchForMatch from its 40 hexadecimal literals.
void FillSearchForMatch();

extern std::mutex csLogFileAccessCriticalSection;
extern std::mutex csUniqueGenerateCriticalSection;

// The log sink: takes one text line without its time stamp.
using TLogMethod = std::function<void(const std::string&)>;

// One console line on standard output, flushed at once.
void ServerAction(const std::string& message, bool withTimeStamp = true);

// Local time as "yyyy-mm-dd hh:nn:ss".
std::string FormattedDateTime();
std::string FormattedDateTime(const std::tm& local);

// Local date and time as days since 1899-12-30, rounded half to even.
std::int32_t UnixTimeUTC();
std::int32_t UnixTimeUTC(const std::tm& local);

// A new id of 32 lower-case hexadecimal digits, unique within the process.
std::string UniqueID();

// Decrypts a stored value: Base64 of Triple-DES CFB-8 ciphertext, keyed by
// sCipherPassphrase or by the passphrase given.
std::string StrDecrypt(const std::string& value);
std::string StrDecrypt(const std::string& value, std::string_view passphrase);

// The class name of an exception, as the service's failure lines name it.
std::string ExceptionClassName(const std::exception& failure);

// ---- Byte-string helpers ------------------------------------------------

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// Removes every byte of value 0 to 32 at both ends.
std::string Trim(std::string_view text);
// Lower-cases (upper-cases) the ASCII letters only.
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A text that is an optional sign and decimal digits, within 32 bits.
std::optional<std::int32_t> StrToInt32(std::string_view text);

// Splits at CR LF, LF and a lone CR; a last piece without a line end is a
// line, an empty text has no lines.
std::vector<std::string> SplitLines(std::string_view text);
// Every line followed by one LF.
std::string JoinLines(const std::vector<std::string>& lines);

// ---- Files --------------------------------------------------------------

// The failure of a file operation; what() names the file and the reason.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool FileExists(const std::string& path);
// A named pipe or a socket, also behind a symbolic link.
bool IsNamedPipeOrSocket(const std::string& path);
// The whole file; throws EFileError. Never waits: a named pipe or a socket
// fails at once, and so does a device with nothing to give; a device fails
// once it has given more than 16 MiB.
std::string ReadWholeFile(const std::string& path);
// Replaces the file's content so that a reader or a kill never meets a
// partial file: a temporary file in the same directory, given the owner,
// group, mode and extended attributes of the file where they differ from its
// own, is renamed over it. Where that would give the name a file that is not
// the same to everyone who holds it, the file is written in place instead: a
// file with other names, one whose identity the service's user cannot give or
// the file system does not take, one seen through a view that maps owners,
// groups or modes, a name that is a mount point or lies on another file
// system, and a directory that refuses the temporary file or the rename for
// lack of rights. So is a file in an append-only directory, where a temporary
// name could never be taken away again, and another user's file in a sticky
// directory of another user's. A file that may not be written fails
// as a write in place would; a reader's lease on it is no refusal. A path
// that names an existing device is written in place; one that names a named
// pipe or a socket fails at once. When space, quota or the file-size limit
// runs out, also while the attributes are given, the old content stays whole.
// Throws EFileError.
void WriteFileAtomically(const std::string& path, std::string_view content);
