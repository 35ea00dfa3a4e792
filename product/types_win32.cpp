/*
 * Runs the window in which the operator switches, adds, renames and deletes types, and supplies
 * the TypeSwitcher through which the PLC changes type. attachTypesToMainWindow must come first, as
 * both paths use the pointers it stores. Each change goes through editSettings with a with...
 * function; on success it is noted and the file is read again, so that the display follows the
 * file and not the window's memory. showTitle refreshes the values the switcher answers from,
 * along with the mark in the main title.
 */
#include "product/types_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <random>
#include <string>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "inspect/inspection_win32.h"
#include "lock/admin_lock_win32.h"
#include "product/product_types.h"
#include "product/type_controls.h"

namespace {

// Both pointers are borrowed from the caller of attachTypesToMainWindow, and what they point to
// must outlive their use here.
MainWindowPort* mainPort = nullptr;
CaptureState* capture = nullptr;
std::string shownTitle;
// What the frame callback asks on every frame, kept from the last read of
// the file (the program makes every change to the library itself).
int activeNow = 0;
std::string activeNameNow;
bool plcChoosesNow = false;
// 0 while nothing is refused. A successful switchType clears it, and showTitle adds it to the
// title.
int refusedNow = 0;  // the type the PLC asks for and cannot have

std::string typeText(const ProductType* t) {
    return t == nullptr ? std::string("なし") : "品種 " + std::to_string(t->number) + "「" + t->name + "」";
}

void showTitle() {
    std::string bytes;
    readSettingsFile(bytes);
    const TypeLibrary library = parseTypeLibrary(bytes);
    activeNow = library.active;
    const ProductType* active = findType(library, library.active);
    activeNameNow = active != nullptr ? active->name : std::string();
    // The switch counts as on only when at least one type was read, so with an empty library the
    // PLC is not said to choose.
    plcChoosesNow = library.plcChooses && !library.types.empty();
    std::string title = typeTitleText(library, modelRecordIn(bytes));
    if (refusedNow != 0) {
        if (!title.empty()) title += " ";
        title += "［品種 " + std::to_string(refusedNow) + " に切り替えられません］";
    }
    // Comes after the cached values are set: they must be fresh even when the text is the same. An
    // unchanged text is not sent to the title again.
    if (title == shownTitle) return;
    shownTitle = title;
    mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Type, title);
}

const wchar_t* const typesWindowClass = L"QuorlinTypesWindow";
const int clientWidth = 560;
const int clientHeight = 368;

// Each row holds the id, class, style, extended style, position, size and text. SS_NOPREFIX on the
// status field lets an ampersand in a type name show as it is, where a static control would
// otherwise underline the next letter.
const ControlSpec typeControlSpecs[] = {
    {TypeListId, WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, 0, 10, 10,
     540, 210, L""},
    {TypeNumberLabelId, L"STATIC", SS_RIGHT, 0, 10, 235, 40, 18, L"番号"},
    {TypeNumberEditId, L"EDIT", ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE, 56, 232, 50, 22, L""},
    {TypeNameLabelId, L"STATIC", SS_RIGHT, 0, 112, 235, 50, 18, L"品種名"},
    {TypeNameEditId, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 168, 232, 220, 22, L""},
    {TypeSwitchButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 10, 266, 120, 28, L"この品種に切替"},
    {TypeNewButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 136, 266, 160, 28, L"現在のモデルで新規登録"},
    {TypeRenameButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 302, 266, 100, 28, L"名前を変更"},
    {TypeDeleteButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 408, 266, 70, 28, L"削除"},
    {TypeSelectCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 10, 300, 540, 20,
     L"PLC からも品種を切り替える（I/O の入力ビット 1〜7 で品種番号を受ける）"},
    {TypeStatusFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 10, 328, 454, 32, L""},
    {TypeCloseButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 480, 328, 70, 32, L"閉じる"},
};

struct Column {
    const wchar_t* title;
    int width;
};
// The widths add up to 536, which fits the list's 540. showLibrary fills the cells by index, so a
// new order here needs the same new order there.
const Column columns[] = {{L"番号", 50}, {L"品種名", 176}, {L"色相", 50}, {L"許容差", 56}, {L"検査枠", 124},
                          {L"画像サイズ", 80}};

// Where the window is, for the list's notifications.
struct TypesWindow {
    HWND window = nullptr;
    // Replaced as a whole by showLibrary; a pointer that findType gave out of it is dead after
    // that call.
    TypeLibrary library;
    ModelRecord inspected;
    // Set once a switch has been stored, and handed to the caller of runTypesWindow as its result.
    // Adding a type leaves it alone, since the inspected model stays the same.
    bool switched = false;
    // Looking needs no password; one entry allows changes until the window closes.
    bool unlocked = false;
};
// Null except while runTypesWindow works with the window. Notifications that arrive during
// creation therefore go to DefWindowProcW and do not look for a library.
TypesWindow* openWindow = nullptr;

std::string regionText(const InspectionRegion& r) {
    return "(" + decimalText(r.left) + ", " + decimalText(r.top) + ") " + decimalText(r.width) + "×" +
           decimalText(r.height);
}

void setCell(HWND list, int row, int column, const std::string& utf8) {
    // A local copy, because pszText wants a writable pointer. SendMessageW returns only after the
    // list has handled the text, so the copy may end with this function.
    std::wstring text = wideFromUtf8(utf8);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = &text[0];
    SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

// Gives the type number kept in the row's lParam, not the row index, or 0 when no row is selected.
int selectedNumber(HWND window) {
    const HWND list = GetDlgItem(window, TypeListId);
    const LRESULT row = SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED);
    if (row < 0) return 0;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = int(row);
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
    return int(item.lParam);
}

std::string statusText(const TypesWindow& w) {
    const ProductType* active = findType(w.library, w.library.active);
    if (active == nullptr) {
        // Without an active type the text still tells two cases apart: a stored model that belongs
        // to no active type, and no stored model at all.
        return modelIsStored(w.inspected) ? "使用中の品種はありません。いまのモデルは品種に登録されていません。"
                                          : "使用中の品種はありません。";
    }
    std::string text = "使用中：品種 " + std::to_string(active->number) + "「" + active->name + "」";
    if (!typeHoldsModel(*active, w.inspected))
        text += "\nいまのモデルはこの品種と異なります。切り替え直すか、モデルを登録し直してください。";
    return text;
}

// The list and the status as the file holds them now; select -1 selects
// the active type.
void showLibrary(TypesWindow& w, int select) {
    std::string bytes;
    readSettingsFile(bytes);
    w.library = parseTypeLibrary(bytes);
    w.inspected = loadModelRecord();
    // Only a negative select stands for the active type. 0 matches no row, so the branch for
    // "nothing selected" runs; deleteChosen asks for that.
    if (select < 0) select = w.library.active;
    const HWND list = GetDlgItem(w.window, TypeListId);
    // Drawing is held back until the list is full again, which avoids flicker. It must be turned
    // on again below or the list stays frozen.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    int row = 0, selectRow = -1;
    for (const ProductType& t : w.library.types) {
        std::wstring number = wideFromUtf8(std::to_string(t.number) + (t.number == w.library.active ? " ●" : ""));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = &number[0];
        // selectedNumber reads the type back from here, so the row's text may carry the active
        // mark without disturbing it.
        item.lParam = t.number;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        setCell(list, row, 1, t.name);
        setCell(list, row, 2, decimalText(t.model.modelHue));
        setCell(list, row, 3, decimalText(t.model.tolerance));
        setCell(list, row, 4, regionText(t.model.region));
        setCell(list, row, 5, decimalText(t.model.storedCaptureWidth) + "×" + decimalText(t.model.storedCaptureHeight));
        if (t.number == select) selectRow = row;
        ++row;
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    CheckDlgButton(w.window, TypeSelectCheckId, w.library.plcChooses ? BST_CHECKED : BST_UNCHECKED);
    if (selectRow >= 0) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        // Selecting the row makes the list send LVN_ITEMCHANGED, and typesWindowProc then calls
        // showChosen, which fills the number and name fields. That is why this branch does not
        // fill them itself.
        SendMessageW(list, LVM_SETITEMSTATE, WPARAM(selectRow), reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, WPARAM(selectRow), FALSE);
    } else {
        // With nothing selected the fields are made ready for a new type: types 1, 2 and 4 offer
        // 3. When all numbers are taken the field stays empty.
        const int free = firstFreeTypeNumber(w.library);
        SetDlgItemTextW(w.window, TypeNumberEditId, free > 0 ? std::to_wstring(free).c_str() : L"");
        SetDlgItemTextW(w.window, TypeNameEditId, L"");
    }
    setWindowTextUtf8(GetDlgItem(w.window, TypeStatusFieldId), statusText(w));
}

// A row chosen in the list fills the number and the name.
void showChosen(TypesWindow& w) {
    // Reads w.library, so showLibrary has to replace the library before it selects a row.
    const ProductType* t = findType(w.library, selectedNumber(w.window));
    if (t == nullptr) return;
    SetDlgItemTextW(w.window, TypeNumberEditId, std::to_wstring(t->number).c_str());
    setWindowTextUtf8(GetDlgItem(w.window, TypeNameEditId), t->name);
}

LRESULT CALLBACK typesWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The shared handling goes first; a message it has answered does not reach the code below.
    if (handleTopLevelMessage(window, message, wParam, lParam, result)) return result;
    if (message == WM_NOTIFY && openWindow != nullptr && openWindow->window == window) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == UINT_PTR(TypeListId)) {
            if (header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                // The list reports a row that loses the selection as well as one that gains it.
                // Only the step from not selected to selected counts, so going from one row to
                // another fills the fields from the new row.
                if ((change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0)
                    showChosen(*openWindow);
            } else if (header->code == NM_DBLCLK && selectedNumber(window) != 0) {
                // A double click is the switch button.
                recordWindowCommand(window, TypeSwitchButtonId);
            }
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND createTypesWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    // The class stays registered after the window closes, and registering the same name twice
    // fails. The second opening finds it here and goes straight to creating the window.
    if (!GetClassInfoExW(instance, typesWindowClass, &known)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = typesWindowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Windows takes a system colour in place of a brush only as its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = typesWindowClass;
        if (RegisterClassExW(&wc) == 0) return nullptr;
    }
    HWND window = createCentredWindow(mainPort->window(), typesWindowClass, TypeWindowTitle, clientWidth, clientHeight);
    if (window == nullptr) return nullptr;
    createControls(window, typeControlSpecs);
    const HWND list = GetDlgItem(window, TypeListId);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int i = 0; i < int(sizeof columns / sizeof columns[0]); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        // LVCOLUMNW has no const text pointer, but inserting a column only reads the text.
        column.pszText = const_cast<wchar_t*>(columns[i].title);
        column.cx = columns[i].width;
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&column));
    }
    // Three digits are enough for 999.
    SendDlgItemMessageW(window, TypeNumberEditId, EM_SETLIMITTEXT, 3, 0);
    // The limit counts UTF-16 units, and a character may need two of them, so 64 leaves room for
    // any name of 32 characters. typeNameProblem does the real count later.
    SendDlgItemMessageW(window, TypeNameEditId, EM_SETLIMITTEXT, 64, 0);
    ShowWindow(window, SW_SHOW);
    return window;
}

// Called when editSettings reports a failure. The callers then note no change, so the change notes
// hold only what was stored.
void showStoreFault(const SettingsFileStatus& status) {
    std::string text = "品種の設定を保存できませんでした。\n設定ファイル：";
    text += settingsPath().empty() ? std::string("（なし）") : settingsPath();
    text += "\n理由：" + settingsFaultReason(status);
    mainPort->showErrorBox(wideFromUtf8(text));
}

bool confirm(HWND window, const std::string& question) {
    // MB_DEFBUTTON2 puts the focus on No, so a hasty Enter deletes nothing.
    return MessageBoxW(window, wideFromUtf8(question).c_str(), TypeWindowTitle,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TASKMODAL) == IDYES;
}

void tell(HWND window, const std::string& text) {
    MessageBoxW(window, wideFromUtf8(text).c_str(), TypeWindowTitle, MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
}

// The number field: 1 to 999, or 0 with a message.
int numberField(HWND window) {
    const std::string text = controlTextUtf8(window, TypeNumberEditId);
    int n = 0;
    for (char c : text) {
        // Stopping once n has passed 999 keeps a long text from overflowing n. "10005" reaches
        // 1000 and is set to 0 at the last digit; "1000" leaves the loop as 1000 and fails the
        // range check below. An empty field stays 0. "007" is taken as 7, as leading zeros are
        // allowed here, unlike in a key of the file.
        if (c < '0' || c > '9' || n > kLastTypeNumber) {
            n = 0;
            break;
        }
        n = n * 10 + (c - '0');
    }
    if (n < kFirstTypeNumber || n > kLastTypeNumber) {
        tell(window, "番号は 1〜999 で入力してください。");
        return 0;
    }
    return n;
}

// The type the number field names (a row chosen in the list fills it), or
// null with a message.
const ProductType* typeInField(const TypesWindow& w) {
    // The number field decides, not the selected row: a number typed over the chosen one names
    // another type. The pointer returned leads into w.library and holds until the next
    // showLibrary.
    const int number = numberField(w.window);
    if (number == 0) return nullptr;
    const ProductType* t = findType(w.library, number);
    if (t == nullptr) tell(w.window, "品種 " + std::to_string(number) + " はありません。");
    return t;
}

// The parameter hides the pointer of the same name above; the format checked is the one handed to
// runTypesWindow.
void switchToChosen(TypesWindow& w, const CaptureState& capture) {
    const ProductType* t = typeInField(w);
    if (t == nullptr) return;
    // The start-up check's own words; the active type stays.
    if (const char* problem = typeSwitchProblem(*t, capture)) {
        mainPort->showErrorBox(wideFromUtf8(problem));
        return;
    }
    // A copy, so that the stored model and the note do not hang on w.library, which showLibrary
    // replaces.
    const ProductType chosen = *t;
    std::mt19937 random{std::random_device{}()};
    const SettingsFileStatus status =
        editSettings([&](const std::string& bytes) { return withTypeSwitched(bytes, chosen, random); });
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    w.switched = true;
    // Must come before showLibrary: w.library still holds the state before the switch, and the
    // note takes the previous active type from it.
    noteChange({"品種切替", typeText(findType(w.library, w.library.active)), typeText(&chosen)});
    showLibrary(w, chosen.number);
}

void addFromModel(TypesWindow& w) {
    // Loaded anew for the new type, not taken from w.inspected, which dates from the last
    // showLibrary.
    const ModelRecord model = loadModelRecord();
    if (!modelIsStored(model)) {
        tell(w.window, "モデルが登録されていません。先にモデルを登録してください。");
        return;
    }
    const int number = numberField(w.window);
    if (number == 0) return;
    const std::string name = controlTextUtf8(w.window, TypeNameEditId);
    const std::string problem = typeNameProblem(name);
    if (!problem.empty()) {
        tell(w.window, problem);
        return;
    }
    // A number in use is refused, not overwritten. Choosing a row fills in its number, so a new
    // type needs a free number typed over it.
    if (const ProductType* existing = findType(w.library, number)) {
        tell(w.window, "品種 " + std::to_string(number) + "「" + existing->name +
                           "」はすでにあります。空いている番号を入力してください。");
        return;
    }
    ProductType type;
    type.number = number;
    type.name = trimmedTypeName(name);
    type.model = model;
    const SettingsFileStatus status = editSettings([&](const std::string& bytes) { return withTypeAdded(bytes, type); });
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    // The library has not been read again yet, so the first text is the type that was active
    // before the new one took its place.
    noteChange({"品種登録", typeText(findType(w.library, w.library.active)),
                typeText(&type) + "（" + modelSummaryText(type.model) + "）"});
    showLibrary(w, number);
}

void renameChosen(TypesWindow& w) {
    const ProductType* t = typeInField(w);
    if (t == nullptr) return;
    const std::string name = controlTextUtf8(w.window, TypeNameEditId);
    const std::string problem = typeNameProblem(name);
    if (!problem.empty()) {
        tell(w.window, problem);
        return;
    }
    const int number = t->number;
    // Kept as text before the change, because the note needs the old name next to the new one.
    const std::string was = typeText(t);
    const SettingsFileStatus status =
        editSettings([&](const std::string& bytes) { return withTypeRenamed(bytes, number, name); });
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    // t is still valid here, as w.library is not replaced until showLibrary below.
    ProductType renamed = *t;
    renamed.name = trimmedTypeName(name);
    noteChange({"品種名変更", was, typeText(&renamed)});
    showLibrary(w, number);
}

void deleteChosen(TypesWindow& w) {
    const ProductType* t = typeInField(w);
    if (t == nullptr) return;
    const int number = t->number;
    std::string question = "品種 " + std::to_string(number) + "「" + t->name + "」を削除しますか？";
    // Deleting the active type is allowed, but the question says what follows: withTypeDeleted
    // sets Active to 0 and leaves the inspected model alone.
    if (number == w.library.active)
        question += "\n使用中の品種です。削除してもいまのモデルで検査を続けますが、品種の表示はなくなります。";
    if (!confirm(w.window, question)) return;
    // Put together with the model's summary before the line goes, so that the note still tells
    // what the deleted type held.
    const std::string was = typeText(t) + "（" + modelSummaryText(t->model) + "）";
    const SettingsFileStatus status =
        editSettings([&](const std::string& bytes) { return withTypeDeleted(bytes, number); });
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    noteChange({"品種削除", was, "なし"});
    showLibrary(w, 0);
}

void storePlcChoosing(TypesWindow& w) {
    // The box is an automatic one and has already changed its mark when the command arrives, so
    // this reads the state the operator wants.
    const bool on = IsDlgButtonChecked(w.window, TypeSelectCheckId) == BST_CHECKED;
    const SettingsFileStatus status =
        editSettings([&](const std::string& bytes) { return withPlcChoosing(bytes, on); });
    if (!status.ok()) showStoreFault(status);
    else if (on != w.library.plcChooses)
        noteChange({"品種の選び方", w.library.plcChooses ? "操作者と PLC" : "操作者のみ", on ? "操作者と PLC" : "操作者のみ"});
    // Runs after a failure as well, which puts the box back to what the file holds. The selected
    // number is read before the list is emptied, so the same row is selected again.
    showLibrary(w, selectedNumber(w.window));
}

// Lines of the section that were not taken: said once when the window opens.
void tellProblems(const TypesWindow& w) {
    if (w.library.problems.empty()) return;
    std::string text = "品種の設定に読めない行があります。これらの行は使わずに、設定ファイルにそのまま残してあります。\n";
    // At most ten lines are quoted to keep the message box on the screen; 13 problems show ten and
    // then "ほか 3 件".
    const std::size_t shown = w.library.problems.size() < 10 ? w.library.problems.size() : 10;
    for (std::size_t i = 0; i < shown; ++i) text += "\n・" + w.library.problems[i];
    if (w.library.problems.size() > shown)
        text += "\n・ほか " + std::to_string(w.library.problems.size() - shown) + " 件";
    text += "\n\n設定ファイル：" + settingsPath();
    tell(w.window, text);
}

bool mayChange(TypesWindow& w) {
    // A refusal is not remembered, so the next command asks again; a success holds until this
    // window closes.
    if (!w.unlocked) w.unlocked = unlockFor("品種の変更");
    return w.unlocked;
}

void runTypesEventLoop(TypesWindow& w, const CaptureState& capture) {
    for (;;) {
        const int id = waitWindowCommand(w.window);
        if (id == WindowCloseRequest) return;
        // Every other command of the window changes the library.
        if (id != TypeCloseButtonId && !mayChange(w)) {
            // A refused click leaves the check box as the file holds it.
            if (id == TypeSelectCheckId) showLibrary(w, selectedNumber(w.window));
            continue;
        }
        switch (id) {
        case TypeCloseButtonId: return;
        case TypeSwitchButtonId: switchToChosen(w, capture); break;
        case TypeNewButtonId: addFromModel(w); break;
        case TypeRenameButtonId: renameChosen(w); break;
        case TypeDeleteButtonId: deleteChosen(w); break;
        case TypeSelectCheckId: storePlcChoosing(w); break;
        default: break;
        }
    }
}

}  // namespace

namespace {

// The three questions are answered from the cached values without opening the file; only
// switchType reads and writes it.
struct Switcher final : TypeSwitcher {
    bool plcChooses() override { return plcChoosesNow; }
    int activeType() override { return activeNow; }
    std::string activeTypeName() override { return activeNameNow; }
    // Inside the frame callback, between inspections: the same checks as
    // start-up on the format the camera gives now, then the model the file
    // holds, as the start-up check loads it.
    bool switchType(int number) override {
        std::string bytes;
        readSettingsFile(bytes);
        const TypeLibrary library = parseTypeLibrary(bytes);
        const ProductType* type = findType(library, number);
        // Nothing is written for an unknown type or one the current format cannot take. The caller
        // learns only that it failed; the mark in the title comes from changeoverRefused.
        if (type == nullptr || typeSwitchProblem(*type, *capture) != nullptr) return false;
        const ProductType chosen = *type;
        std::mt19937 random{std::random_device{}()};
        const SettingsFileStatus status =
            editSettings([&](const std::string& current) { return withTypeSwitched(current, chosen, random); });
        if (!status.ok()) return false;
        // library was read before the edit, so its active number is the type being left.
        ChangeNote note{"品種切替", typeText(findType(library, library.active)), typeText(&chosen)};
        note.byPlc = true;
        noteChange(note);
        // Loaded from the file after the edit, so that the next inspection works with the same
        // model the file now names.
        capture->model = loadModelRecord();
        // Cleared before showTitle, which would otherwise build the title with the old refusal
        // still in it.
        refusedNow = 0;
        showTitle();
        return true;
    }
    // Keeps the number and redraws the title; a call with 0 takes the mark away.
    void changeoverRefused(int number) override {
        refusedNow = number;
        showTitle();
    }
};

Switcher switcher;

}  // namespace

void attachTypesToMainWindow(MainWindowPort& port, CaptureState& state) {
    mainPort = &port;
    capture = &state;
}

TypeSwitcher& typeSwitcher() { return switcher; }

void refreshTypeTitle() { showTitle(); }

bool runTypesWindow(const CaptureState& capture) {
    // Disabling the main window makes this one modal. Each way out has to enable it again, the
    // failed creation included.
    EnableWindow(mainPort->window(), FALSE);
    TypesWindow w;
    w.window = createTypesWindow();
    if (w.window == nullptr) {
        EnableWindow(mainPort->window(), TRUE);
        return false;
    }
    // Set before showLibrary, because selecting the active row there sends the notification that
    // fills the fields, and typesWindowProc ignores it while openWindow is null.
    openWindow = &w;
    showLibrary(w, -1);
    tellProblems(w);
    runTypesEventLoop(w, capture);
    // Cleared before the window is destroyed, so that late notifications of the list no longer
    // reach w.
    openWindow = nullptr;
    // Enabled before DestroyWindow: with its owner still disabled, Windows would hand the
    // activation to some other window.
    EnableWindow(mainPort->window(), TRUE);
    unregisterProgramWindow(w.window);
    DestroyWindow(w.window);
    SetActiveWindow(mainPort->window());
    // Brings the title and the cached values for the frame callback in line with what was changed
    // in the window.
    refreshTypeTitle();
    return w.switched;
}
