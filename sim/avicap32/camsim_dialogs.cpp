// The driver's three dialogs. Interactive: small modal dialogs whose OK
// writes the choice into camsim.ini, the driver's memory. Scripted=1: no
// window, the Next* keys of the file are applied at once; ScriptedCancel=1:
// no window, nothing changes.
#include <windows.h>

#include <cwchar>

#include "sim/avicap32/camsim_capture.h"
#include "sim/avicap32/camsim_ids.h"

namespace camsim {

namespace {

// Lives on runDriverDialog's stack while the modal loop runs; dialogProc reaches it through
// DWLP_USER. cfg is a copy, so a configuration reload while the dialog is open does not change the
// values that the user's input is compared with.
struct DialogState {
    DialogKind kind;
    CameraConfig cfg;  // values shown when the dialog opens
    // Choice read back on OK.
    int width = 0, height = 0, bitCount = 24;
    bool rowPadding = false;
    int scene = 0;
    int rgb[3] = {0, 0, 0};
    bool colourChanged = false;  // an untouched default colour is not pinned in the file
    std::wstring image;
};

// Pairs of one-shot key and lasting key. scripted() walks the whole table whichever dialog was
// asked for, so a format dialog also applies and consumes NextScene.
const char* const kScriptKeys[][2] = {
    {"NextWidth", "Width"},   {"NextHeight", "Height"}, {"NextBitCount", "BitCount"},
    {"NextRowPadding", "RowPadding"}, {"NextScene", "Scene"}, {"NextColor", "Color"},
    {"NextImage", "Image"},
};

// A dialog template without controls; they are created in WM_INITDIALOG so
// that their texts are plain wide strings.
std::vector<WORD> dialogTemplate(const wchar_t* title, short cx, short cy) {
    // The words follow the DLGTEMPLATE layout, so their order is fixed: style, extended style,
    // item count, x, y, cx, cy, menu, class, title. The point size and typeface at the end are
    // expected only because DS_SETFONT is set; drop one and the other must go too.
    std::vector<WORD> t;
    const DWORD style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.push_back(LOWORD(style));
    t.push_back(HIWORD(style));
    t.push_back(0);  // extended style
    t.push_back(0);
    t.push_back(0);  // no items
    t.push_back(0);  // x, y
    t.push_back(0);
    t.push_back(WORD(cx));
    t.push_back(WORD(cy));
    t.push_back(0);  // no menu
    t.push_back(0);  // standard class
    for (const wchar_t* p = title; *p; ++p) t.push_back(WORD(*p));
    t.push_back(0);
    t.push_back(9);  // point size
    for (const wchar_t* p = L"MS Shell Dlg"; *p; ++p) t.push_back(WORD(*p));
    t.push_back(0);
    return t;
}

HWND addControl(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
                int w, int h, int id) {
    // Positions are given in dialog units; MapDialogRect scales them by the font of the existing
    // dialog, so this works only once the dialog window has been created.
    RECT r{x, y, x + w, y + h};
    MapDialogRect(dlg, &r);
    const DWORD ex = std::wcscmp(cls, L"EDIT") == 0 ? WS_EX_CLIENTEDGE : 0;
    HWND ctl = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, dlg,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_module, nullptr);
    // A control made with CreateWindowExW does not take over the dialog's font, so it is handed on
    // here.
    SendMessageW(ctl, WM_SETFONT, SendMessageW(dlg, WM_GETFONT, 0, 0), FALSE);
    return ctl;
}

void addItem(HWND combo, const std::wstring& text, LPARAM data, bool select) {
    // The choice travels as item data, so readChoice never parses the visible text. The index
    // returned by CB_ADDSTRING ties the data and the selection to the item just added.
    const LRESULT i = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(combo, CB_SETITEMDATA, WPARAM(i), data);
    if (select) SendMessageW(combo, CB_SETCURSEL, WPARAM(i), 0);
}

// Returns -1 when nothing is selected; readChoice then keeps the configured value.
LPARAM selectedData(HWND dlg, int id) {
    HWND combo = GetDlgItem(dlg, id);
    const LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? -1 : SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0);
}

// Text that does not start with a number, an empty field included, yields the fallback. Other
// values are limited to 0..255: "300" gives 255, and so does a number too large for long, because
// wcstol saturates.
int colourField(HWND dlg, int id, int fallback) {
    wchar_t buf[16] = L"";
    GetDlgItemTextW(dlg, id, buf, 16);
    wchar_t* end = nullptr;
    const long v = std::wcstol(buf, &end, 10);
    if (end == buf) return fallback;
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

// Both buttons are 50 units wide and placed from the right edge: in a dialog 200 wide, OK spans 86
// to 136 and the cancel button 143 to 193, which leaves a margin of 7.
void addButtons(HWND dlg, int width, int y) {
    const DWORD tab = WS_TABSTOP;
    addControl(dlg, L"BUTTON", L"OK", tab | BS_DEFPUSHBUTTON, width - 114, y, 50, 14, IDOK);
    addControl(dlg, L"BUTTON", L"キャンセル", tab | BS_PUSHBUTTON, width - 57, y, 50, 14, IDCANCEL);
}

void buildFormat(HWND dlg, const DialogState& s) {
    const DWORD combo = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    addControl(dlg, L"STATIC", L"画像サイズ:", 0, 7, 9, 60, 8, -1);
    HWND size = addControl(dlg, L"COMBOBOX", L"", combo, 70, 7, 123, 100, CAMSIM_IDC_SIZE);
    static const int sizes[][2] = {{160, 120}, {320, 240}, {640, 480}, {800, 600}};
    bool listed = false;
    for (const auto& wh : sizes) {
        const bool current = wh[0] == s.cfg.width && wh[1] == s.cfg.height;
        listed = listed || current;
        addItem(size, std::to_wstring(wh[0]) + L" × " + std::to_wstring(wh[1]),
                MAKELONG(wh[0], wh[1]), current);
    }
    // A configured size outside the fixed list gets an entry of its own, already selected, so that
    // OK without a change writes the same size back.
    if (!listed)
        addItem(size, std::to_wstring(s.cfg.width) + L" × " + std::to_wstring(s.cfg.height) + L" (現在)",
                MAKELONG(s.cfg.width, s.cfg.height), true);

    addControl(dlg, L"STATIC", L"ピクセル形式:", 0, 7, 27, 60, 8, -1);
    HWND pixel = addControl(dlg, L"COMBOBOX", L"", combo, 70, 25, 123, 100, CAMSIM_IDC_PIXEL);
    struct Choice {
        const wchar_t* text;
        int bits;
        int padding;
    };
    static const Choice choices[] = {
        {L"RGB24", 24, 0},
        {L"RGB24 (行を4バイト境界まで詰める)", 24, 1},
        {L"16ビット (RGB555)", 16, 0},
        {L"32ビット (RGB)", 32, 0},
    };
    bool picked = false;
    for (const Choice& ch : choices) {
        // Padding counts only for 24 bits, where the list has both variants. A 16 or 32 bit
        // configuration matches its single entry whatever its RowPadding, and OK then stores
        // RowPadding=0.
        const bool current = !picked && ch.bits == s.cfg.bitCount &&
                             (ch.bits != 24 || ch.padding == int(s.cfg.rowPadding));
        picked = picked || current;
        addItem(pixel, ch.text, MAKELONG(ch.bits, ch.padding), current);
    }
    addButtons(dlg, 200, 50);
}

void buildSource(HWND dlg, const DialogState& s) {
    const DWORD combo = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
    addControl(dlg, L"STATIC", L"シーン:", 0, 7, 9, 50, 8, -1);
    HWND scene = addControl(dlg, L"COMBOBOX", L"", combo, 62, 7, 151, 100, CAMSIM_IDC_SCENE);
    // The item data 0, 1, 2 must stay in step with the order of Scene and with the scenes array in
    // runDriverDialog, because readChoice passes the number on as it is.
    addItem(scene, L"単色", 0, s.cfg.scene == Scene::Solid);
    addItem(scene, L"コンベア上の部品", 1, s.cfg.scene == Scene::Parts);
    addItem(scene, L"画像ファイル (BMP)", 2, s.cfg.scene == Scene::File);

    addControl(dlg, L"STATIC", L"色 (R, G, B):", 0, 7, 28, 52, 8, -1);
    int rgb[3];
    // Shows the colour actually in effect, which for a parts scene without a Color key is that
    // scene's own colour and not cfg.red, green and blue.
    mainColour(s.cfg, rgb);
    const int ids[3] = {CAMSIM_IDC_RED, CAMSIM_IDC_GREEN, CAMSIM_IDC_BLUE};
    for (int i = 0; i < 3; ++i)
        addControl(dlg, L"EDIT", std::to_wstring(rgb[i]).c_str(), edit | ES_NUMBER, 62 + 36 * i, 26, 32,
                   12, ids[i]);
    addControl(dlg, L"STATIC", L"画像ファイル:", 0, 7, 46, 52, 8, -1);
    addControl(dlg, L"EDIT", s.cfg.image.c_str(), edit, 62, 44, 151, 12, CAMSIM_IDC_IMAGE);
    addButtons(dlg, 220, 66);
}

void buildCompression(HWND dlg) {
    addControl(dlg, L"STATIC", L"圧縮方式:", 0, 7, 9, 60, 8, -1);
    HWND codec = addControl(dlg, L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST, 70, 7, 123, 60,
                            CAMSIM_IDC_CODEC);
    addItem(codec, L"圧縮なし (RGB)", 0, true);
    addButtons(dlg, 200, 30);
}

void readChoice(HWND dlg, DialogState& s) {
    switch (s.kind) {
        case DialogKind::Format: {
            const LPARAM size = selectedData(dlg, CAMSIM_IDC_SIZE);
            const LPARAM pixel = selectedData(dlg, CAMSIM_IDC_PIXEL);
            // LOWORD and HIWORD undo the MAKELONG of buildFormat: the entry for 640 × 480 comes
            // back as 640 and 480.
            s.width = size == -1 ? s.cfg.width : LOWORD(size);
            s.height = size == -1 ? s.cfg.height : HIWORD(size);
            s.bitCount = pixel == -1 ? s.cfg.bitCount : LOWORD(pixel);
            s.rowPadding = pixel == -1 ? s.cfg.rowPadding : HIWORD(pixel) != 0;
            break;
        }
        case DialogKind::Source: {
            const LPARAM scene = selectedData(dlg, CAMSIM_IDC_SCENE);
            s.scene = scene == -1 ? int(s.cfg.scene) : int(scene);
            int shown[3];
            // Computed from the same cfg copy as in buildSource, so it gives the numbers the
            // fields opened with; an unreadable field falls back to them and counts as unchanged.
            mainColour(s.cfg, shown);
            s.rgb[0] = colourField(dlg, CAMSIM_IDC_RED, shown[0]);
            s.rgb[1] = colourField(dlg, CAMSIM_IDC_GREEN, shown[1]);
            s.rgb[2] = colourField(dlg, CAMSIM_IDC_BLUE, shown[2]);
            // Once the file has a Color key it is written again on every OK; without one, only an
            // edited number creates it.
            s.colourChanged = s.cfg.colorGiven || s.rgb[0] != shown[0] || s.rgb[1] != shown[1] ||
                              s.rgb[2] != shown[2];
            wchar_t path[MAX_PATH * 2] = L"";
            GetDlgItemTextW(dlg, CAMSIM_IDC_IMAGE, path, MAX_PATH * 2);
            s.image = path;
            break;
        }
        case DialogKind::Compression: break;
    }
}

INT_PTR CALLBACK dialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
    // Still null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT; hence the test
    // of s at IDOK.
    DialogState* s = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (m) {
        case WM_INITDIALOG:
            s = reinterpret_cast<DialogState*>(lp);
            SetWindowLongPtrW(dlg, DWLP_USER, lp);
            if (s->kind == DialogKind::Format)
                buildFormat(dlg, *s);
            else if (s->kind == DialogKind::Source)
                buildSource(dlg, *s);
            else
                buildCompression(dlg);
            // The controls did not exist when the dialog manager looked for a first one, so the
            // focus is set by hand. Returning FALSE keeps the manager from moving it again.
            SetFocus(GetNextDlgTabItem(dlg, nullptr, FALSE));
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK && s) {
                readChoice(dlg, *s);
                EndDialog(dlg, IDOK);
                return TRUE;
            }
            // Esc and the caption's close box arrive here as IDCANCEL too. The state is left
            // unread, and runDriverDialog writes nothing.
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}

// The forced refresh after a successful write makes the new values current before the dialog call
// returns, instead of at some later poll.
bool writeIni(Capture* c, const IniText& ini) {
    if (writeFileAtomically(c->source.path(), ini.text())) {
        refreshConfig(c, true);
        return true;
    }
    log(c, "refused dialog: cannot write camsim.ini");
    return false;
}

// Edits a copy of the loaded text, so a failed write leaves c->source as it was. NextWidth=640
// becomes Width=640 and the NextWidth line goes away, which makes the next scripted dialog find
// nothing to apply; that still counts as success.
LRESULT scripted(Capture* c, DialogKind kind) {
    IniText ini = c->source.ini();
    std::string applied;
    for (const auto& keys : kScriptKeys) {
        std::string v;
        if (!ini.get("Camera", keys[0], v)) continue;
        ini.set("Camera", keys[1], v);
        ini.remove("Camera", keys[0]);
        applied += std::string(" ") + keys[1] + "=" + v;
    }
    log(c, std::string("dialog ") + dialogName(kind) + " scripted ok:" +
               (applied.empty() ? std::string(" nothing to apply") : applied));
    if (!applied.empty() && !writeIni(c, ini)) return FALSE;
    return TRUE;
}

}  // namespace

LRESULT runDriverDialog(Capture* c, DialogKind kind) {
    // Picks up a camsim.ini written just before the call, so that the scripted switches and the
    // values shown are current.
    refreshConfig(c, true);
    // Tested first, so cancelling wins when both switches are set, and the Next* keys stay in the
    // file.
    if (c->cfg.scriptedCancel) {
        log(c, std::string("dialog ") + dialogName(kind) + " scripted cancel");
        return FALSE;
    }
    if (c->cfg.scripted) return scripted(c, kind);

    static const wchar_t* const titles[] = {L"ビデオ形式", L"ビデオソース", L"ビデオ圧縮"};
    // Each height is the y of the button row plus 14 for the buttons and 7 for the margin: 50
    // gives 71, 66 gives 87, 30 gives 51. Change them together with the addButtons calls.
    static const short sizes[][2] = {{200, 71}, {220, 87}, {200, 51}};
    const int k = kind == DialogKind::Format ? 0 : kind == DialogKind::Source ? 1 : 2;
    const std::vector<WORD> tmpl = dialogTemplate(titles[k], sizes[k][0], sizes[k][1]);
    DialogState state;
    state.kind = kind;
    state.cfg = c->cfg;
    // The modal loop disables its owner, so the window that contains the capture window is
    // preferred; a capture window without a parent owns the dialog itself.
    HWND owner = GetParent(c->hwnd);
    if (!owner) owner = c->hwnd;

    log(c, std::string("dialog ") + dialogName(kind) + " open");
    c->inDialog = true;
    // Frames go on from this dialog's message loop, as with real drivers.
    const INT_PTR result = DialogBoxIndirectParamW(
        g_module, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), owner, dialogProc,
        reinterpret_cast<LPARAM>(&state));
    c->inDialog = false;
    // The modal loop dispatches messages of other windows as well, so the capture window may have
    // been destroyed meanwhile. This must come before any further use of the capture; the Capture
    // object itself has to outlive the loop for the test to work.
    if (c->destroyed) return FALSE;
    if (result != IDOK) {
        log(c, std::string("dialog ") + dialogName(kind) +
                   (result == -1 ? " failed, error " + std::to_string(GetLastError()) : std::string(" cancel")));
        return FALSE;
    }
    // The file may have changed while the dialog was open. Starting from its present text means
    // that only the keys put below are replaced and other edits survive.
    refreshConfig(c, true);
    IniText ini = c->source.ini();
    std::string chosen;
    auto put = [&](const char* key, const std::string& value) {
        ini.set("Camera", key, value);
        chosen += std::string(" ") + key + "=" + value;
    };
    switch (kind) {
        case DialogKind::Format:
            put("Width", std::to_string(state.width));
            put("Height", std::to_string(state.height));
            put("BitCount", std::to_string(state.bitCount));
            put("RowPadding", state.rowPadding ? "1" : "0");
            break;
        case DialogKind::Source: {
            static const char* const scenes[] = {"solid", "parts", "file"};
            // An index outside the array falls back to "solid".
            put("Scene", scenes[state.scene >= 0 && state.scene <= 2 ? state.scene : 0]);
            if (state.colourChanged)
                put("Color", std::to_string(state.rgb[0]) + "," + std::to_string(state.rgb[1]) + "," +
                                 std::to_string(state.rgb[2]));
            std::string old;
            // An empty path is stored only over an existing Image key, so clearing the field takes
            // effect, while a file that never had the key does not gain an empty one.
            if (!state.image.empty() || ini.get("Camera", "Image", old)) put("Image", toUtf8(state.image));
            break;
        }
        case DialogKind::Compression: put("Compression", "none"); break;
    }
    log(c, std::string("dialog ") + dialogName(kind) + " ok:" + chosen);
    return writeIni(c, ini) ? TRUE : FALSE;
}

}  // namespace camsim
