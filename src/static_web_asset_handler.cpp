// The route table of the web paths outside "/api". The decoy and error pages
// are fixed line lists; the error page speaks a talk line drawn from a
// process-wide generator that starts from the same state in every run.
#include "static_web_asset_handler.h"

#include <array>
#include <mutex>
#include <random>
#include <utility>

#include "metadata_commons.h"
#include "web_ui/web_asset_output.h"
#include "web_ui/webui_resources.h"

namespace {

// Speaker puts the text inside a JavaScript string literal between this opening and
// sSpeakerClosing. The script speaks only in a browser that offers both speechSynthesis and
// SpeechSynthesisUtterance; anywhere else the line has no effect. The four leading spaces match
// the indentation that Page gives its own lines.
constexpr std::string_view sSpeakerOpening =
    "    <script>if (window.speechSynthesis && window.SpeechSynthesisUtterance) { "
    "speechSynthesis.speak(new SpeechSynthesisUtterance(\"";
// Closes, in order, the string literal, the utterance call, the speak call, the if block and the
// script element.
constexpr std::string_view sSpeakerClosing = "\")) }</script>";

// Pairs one exact path with the function that returns its embedded record. The function is called
// only when the path matches.
struct TResourceRoute {
  std::string_view Path;
  webresource (*Resource)();
};

// The routes after "/robots.txt" that are answered with an embedded file.
constexpr std::array<TResourceRoute, 5> aFileRoutes{{
    {"/style.css", Resource_File_Style_Css},
    {"/script.js", Resource_File_Script_Js},
    {"/img/app-logo.png", Resource_File_App_Logo_Png},
    {"/img/app-name.png", Resource_File_App_Name_Png},
    {"/img/logo-512.png", Resource_File_Logo_512_Png},
}};

// Matched byte for byte and case-sensitively, so "/JQuery.js" or "/jquery/" falls through to the
// 406 error page.
constexpr std::array<std::string_view, 12> aScriptLibraryPaths{
    "/jquery",        "/jquery.js",        "/jquery.min.js",        "/backbone",
    "/backbone.js",   "/backbone.min.js",  "/js/jquery",            "/js/jquery.js",
    "/js/jquery.min.js", "/js/backbone",   "/js/backbone.js",       "/js/backbone.min.js",
};

// Each folder is listed with and without its trailing slash. Files below these folders, such as
// "/img/app-logo.png", are already answered by aFileRoutes, which Process checks first.
constexpr std::array<std::string_view, 6> aFolderPaths{"/img", "/img/", "/css", "/css/", "/js", "/js/"};

// Linear exact comparison. N is deduced from the array, so one template serves both path lists.
template <std::size_t N>
bool IsOneOf(const std::string& path, const std::array<std::string_view, N>& paths) {
  for (const std::string_view candidate : paths) {
    if (path == candidate) {
      return true;
    }
  }
  return false;
}

// The first route whose path matches is written out. On false, output and headers are left
// untouched, so Process can go on to its next check.
bool ServeFileRoute(const std::string& path, std::string& output, std::vector<std::string>& headers) {
  for (const TResourceRoute& route : aFileRoutes) {
    if (path == route.Path) {
      AssignOutput(route.Resource(), output, headers);
      return true;
    }
  }
  return false;
}

// The ten lines that the three pages share, around their own texts.
std::vector<std::string> Page(std::string_view title, std::string_view paragraph, std::string_view address,
                              std::string speechLine) {
  // Ten lines, with nothing escaped. The title is used twice (the title element and h1), paragraph
  // and address are indented four spaces, and speechLine goes in as it is, because Speaker already
  // indents it.
  return {
      "<html>",
      "  <head><title>" + std::string(title) + "</title></head>",
      "  <body>",
      "    <h1>" + std::string(title) + "</h1>",
      "    " + std::string(paragraph),
      "    <hr>",
      "    " + std::string(address),
      std::move(speechLine),
      "  </body>",
      "</html>",
  };
}

// Only appends, so any earlier content of output stays in front. JoinLines ends every line with
// one LF: the robots reply becomes "User-agent: *\nDisallow: /api/\n". Unlike AssignOutput, no
// ETag line is added.
void WriteTextReply(std::string_view contentType, const std::vector<std::string>& lines, std::string& output,
                    std::vector<std::string>& headers) {
  headers.push_back("Content-type: " + std::string(contentType));
  output.append(JoinLines(lines));
}

// One generator for the whole process, never seeded: every run draws the same
// sequence. The lock keeps concurrent error pages from corrupting its state.
std::mutex csRandomTalkCriticalSection;
// Default-constructed, so it starts from the standard's default seed. Its state is shared by every
// handler, which is why each draw goes through DrawTalkIndex.
std::mt19937 aRandomTalkGenerator;

// count must not be zero, because count - 1 would wrap to the largest size_t. For a table of n
// lines the result lies in 0 to n-1 inclusive. The distribution holds only its bounds, so it is
// built outside the lock, and only the draw that advances the generator is guarded.
std::size_t DrawTalkIndex(std::size_t count) {
  std::uniform_int_distribution<std::size_t> distribution(0, count - 1);
  const std::lock_guard<std::mutex> guard(csRandomTalkCriticalSection);
  return distribution(aRandomTalkGenerator);
}

}  // namespace

// The path is stored unchecked; Process does all of the matching.
TStaticWebAssetHandler::TStaticWebAssetHandler(std::string path) : FPath(std::move(path)) {}

// The checks run in a fixed order and the first match wins. Every path that reaches the end gets
// the 406 error page. Bodies and header lines are only appended to the caller's buffers.
std::int32_t TStaticWebAssetHandler::Process(std::string& output, std::vector<std::string>& headers) {
  const std::size_t firstSlash = FPath.find('/');
  if (firstSlash == std::string::npos) {
    // Not a path a browser sends: no page at all.
    return 404;
  }
  // A path whose first slash is its last byte. "/" gives firstSlash 0 and size 1, so it gets the
  // index page, and so does "abc/" (3 + 1 == 4). "/img/" has firstSlash 0 and size 5, so it does
  // not.
  if (firstSlash + 1 == FPath.size()) {
    AssignOutput(Resource_File_Index_Html(), output, headers);
    return 200;
  }
  if (FPath == "/favicon.ico") {
    AssignOutput(Resource_File_Favicon_Ico(), output, headers);
    return 200;
  }
  // Tells every crawler to stay out of "/api/"; everything else is allowed.
  if (FPath == "/robots.txt") {
    WriteTextReply("text/plain", {"User-agent: *", "Disallow: /api/"}, output, headers);
    return 200;
  }
  if (ServeFileRoute(FPath, output, headers)) {
    return 200;
  }
  // These probes get a decoy page whose title says 501, while the status sent is 200.
  if (IsOneOf(FPath, aScriptLibraryPaths)) {
    WriteTextReply("text/html",
                   Page("HTTP-501: Not Implemented",
                        "<p>This abomination of modern Internet does not exist on this server.</p>",
                        "<address>But that was a real good guess! You should pull the other one (it's got bells "
                        "on)</address>",
                        Speaker("This abomination of modern Internet does not exist on this Server. But that was a "
                                "really good guess ... You should pull the other one - it's got bells on")),
                   output, headers);
    return 200;
  }
  // The title here says 426, but the status returned below is 406.
  if (IsOneOf(FPath, aFolderPaths)) {
    WriteTextReply("text/html",
                   Page("HTTP-426: Upgrade Required",
                        "<p>The directory contents have been hidden for <strong>Your benefit</strong>.</p>",
                        "<address>It ain't about the money. It's about the principle!</address>",
                        Speaker("The directory contents have been hidden for Your benefit. It ain't about the "
                                "money - just the principle")),
                   output, headers);
    return 406;
  }
  // Every other path lands here. Each call draws a new talk line, so successive error pages speak
  // different lines, yet the series is the same in every run.
  WriteTextReply("text/html",
                 Page("HTTP-406: Unacceptable",
                      "<p>We are terribly sorry, but this server has to refuse your request.</p>",
                      "<address>Nobody is listening on this side anyway.</address>", RandomTalk()),
                 output, headers);
  return 406;
}

// Built by appending to a copy of the opening. For example, Speaker("Hi") gives the opening, then
// Hi, then the closing, all on one line.
std::string TStaticWebAssetHandler::Speaker(std::string_view text) {
  std::string line(sSpeakerOpening);
  line.append(text);
  line.append(sSpeakerClosing);
  return line;
}

// The index is drawn within the table's own size, so it always selects an existing line.
std::string TStaticWebAssetHandler::RandomTalk() {
  const std::vector<std::string_view>& table = TalkTable();
  return Speaker(table[DrawTalkIndex(table.size())]);
}

// A function-local static: it is built once, on the first call, and C++ makes that first
// initialisation safe when several threads call at once. The views point at string literals, which
// live for the whole program.
const std::vector<std::string_view>& TStaticWebAssetHandler::TalkTable() {
  static const std::vector<std::string_view> aTalkLines{
      "Alright. What is this now?",
      "Well, well. Look who wandered off the map.",
      "Nope. Not here. Never was.",
      "I looked everywhere. Twice. It is not here.",
      "That page is on a break. A long one.",
      "You have reached the end of the Internet. Please turn around.",
      "Access denied, but in a friendly way.",
      "I am afraid I cannot let you do that.",
      "Nice try. Really, I mean it.",
      "This is not the page you are looking for.",
      "The turntable is spinning, but this record does not exist.",
      "Sorry, the DJ does not take requests like that.",
      "Request received. Request ignored.",
      "Have you tried asking nicely?",
      "Computer says no.",
      "You shall not pass. Politely, of course.",
      "There is nothing to see here. Move along.",
      "Oops. Somebody took a wrong turn.",
      "I would help you, but I do not want to.",
      "That is a bold request. Bold, and wrong.",
      "Let us pretend this never happened.",
      "The server is shaking its head slowly.",
      "Your curiosity is noted and filed under maybe later.",
      "I have no memory of this place.",
      "Error. Just kidding. Well, no, it really is an error.",
      "The needle skipped. Try another groove.",
      "No encore for this one.",
      "This track is not on the playlist.",
      "Sorry, wrong party.",
      "I see what you did there. The answer is still no.",
      "Not today, my friend.",
      "Hmm. Interesting. Denied.",
      "Did you mean the dance floor? It is over there.",
      "That address is as empty as a club on a Monday night.",
      "You found a secret. The secret is that there is nothing here.",
      "Please stand clear of the turntables.",
      "The bouncer says your name is not on the list.",
      "Your request has been examined and found wanting.",
      "I checked with the DJ. The DJ said no.",
      "Rewinding will not help, I promise.",
      "This is a no-request zone.",
      "Knock knock. Nobody is home.",
      "Try again, but differently this time.",
      "I am just a humble server. I cannot do that.",
      "The vinyl on this shelf is not for sale.",
      "Your browser asked. I answered. The answer is no.",
      "Somewhere, a sound engineer sighs.",
      "That one got lost in the mix.",
      "Bold move. It did not work, but it was bold.",
      "Error four oh six. That is a fancy way of saying no.",
      "Please keep your hands off the mixer.",
      "I am speechless. Well, almost.",
      "Nothing here but the silence between the tracks.",
      "Do not worry, it happens to the best of us.",
      "The beat goes on, but not on this page.",
      "Sorry, this page was dropped in the last mix.",
      "Your path leads nowhere. Enjoy the view.",
      "A mystery wrapped in an enigma wrapped in a four oh six.",
      "I could tell you, but then I would have to bore you.",
      "Go back to the music. It misses you.",
      "That is not how any of this works.",
      "Why would you want that? Really, I am curious.",
      "You are persistent. I like that. Still no.",
      "The answer is blowing in the wind, and it sounds like no.",
      "This is a dead end with excellent acoustics.",
      "You seem lost. Would you like a map? There is none.",
      "My records show no such record.",
      "Permission to enter: declined.",
      "Denied, with style.",
      "Next time, bring snacks. Maybe then.",
      "I will pretend I did not hear that.",
      "Request rejected by the committee of one.",
      "The groove you are looking for has been scratched.",
      "Please hold. Forever.",
      "Out of order. Try the next booth.",
      "The lights are on, but nobody is serving that.",
      "Let me think about it. No.",
      "Hey, that tickles. Stop it.",
      "Not even the cat knows where that page went.",
      "You have unlocked absolutely nothing.",
      "Better luck next spin.",
      "The crowd goes mild.",
      "That page has left the building.",
      "Turn it up? Sure. Let you in? No.",
      "Whatever you are looking for, it is not behind this door.",
      "Sorry, the booth is closed for a private party.",
      "Even the bass cannot drop this low.",
      "I refuse, respectfully and completely.",
      "You are off the beat. Try again.",
      "The sign on the door says \"Staff only\". You are not staff.",
      "Somebody once said \"Ask and you shall receive\". Somebody was wrong.",
      "My official statement is \"No comment\".",
      "You typed it, I read it, and I say \"Nope\".",
      "Unfortunately, this is not a jukebox.",
      "I am here for the music, not for that.",
      "Cool story. Still no.",
      "Shh. The DJ is concentrating.",
      "Request declined. Please enjoy the music instead.",
      "Your request has been declined.",
  };
  // The reference stays valid until the program ends, so callers may keep it.
  return aTalkLines;
}
