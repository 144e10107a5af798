// The meter panel, the Large Meters page and the 5.1 core's pages in real windows:
// the master built for core type 4, records delivered as the controller delivers
// them, mouse messages as a user's actions cause them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "params/records.h"
#include "ui/codes.h"
#include "ui/win32/controls.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/meter_bar.h"
#include "ui/win32/slider.h"

namespace tessel::ui {
namespace {

// One call the controller was asked to make: its code, plus a copy of the record bytes for preset
// and global sets.
struct Request {
    int code;
    std::vector<uint8_t> record;
};

// This is the request callback installed in SetUp, and user is the fixture's requests vector. For
// kRequestPresetSet and kRequestGlobalSet with a non-null a, a is read as a pointer to the record
// and b as its byte count. Every other call is logged with an empty record, so tests can still
// check the codes and their order.
void Record(void* user, int code, intptr_t a, intptr_t b, intptr_t, intptr_t) {
    auto* log = static_cast<std::vector<Request>*>(user);
    Request r{code, {}};
    if ((code == kRequestPresetSet || code == kRequestGlobalSet) && a != 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(a);
        r.record.assign(p, p + b);
    }
    log->push_back(std::move(r));
}

// Handles only the messages already queued and returns without waiting, so no timer fires here;
// tests that need a timer's work send WM_TIMER themselves.
void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

class MeterPagesWindow : public ::testing::Test {
protected:
    // Opens a free-standing master at 20, 20, sized 420 by 332, and builds its pages for the core
    // type. It then delivers a preset and the global data, so the sliders start from known values
    // (gating -30, master out 100) before any test body runs.
    void SetUp() override {
        ui = std::make_unique<LumenoLib>();
        // The callback is set before Open, so any request made during Open or SetCoreInfo also
        // lands in requests.
        ui->SetRequestCallback(&Record, &requests);
        ASSERT_TRUE(ui->Open(GetModuleHandleA(nullptr), "Tessel test", kFreeStandingParent, 20, 20,
                             420, 332, 0));
        ui->SetCoreInfo(kDravenaCoreType, nullptr);
        Pump();
        DeliverPreset();
        DeliverGlobal();
    }
    void TearDown() override {
        if (ui) ui->Close();
        ui.reset();
        // Drains whatever is still queued on this thread, so it does not reach the next test's
        // windows.
        Pump();
    }

    void DeliverPreset() {
        Preset p{};
        // Value-initialisation leaves every field zero except the length and the fields set below.
        p.header.packet_length = kPresetSize;
        std::strcpy(p.presetname, "Test preset");
        // -30 is the starting point for the drag and range tests below.
        p.gating_threshold = -30;
        p.inagc_ratio = 0;
        p.inagc_threshold = 0;
        p.output_level = 0;
        ui->Deliver(kDeliverPreset, &p, sizeof p, 0, 0);
    }
    void DeliverGlobal() {
        GlobalData g{};
        // 100 is the level the global slider shows as "+0.00 dB"; the drag test moves it to 90.
        g.outlevel_master = 100;
        ui->Deliver(kDeliverGlobal, &g, sizeof g, 0, 0);
    }
    // Every input and output peak byte gets level. The bands value goes into band_count, which the
    // fifth-band test switches between 4 and 5.
    void DeliverMeter(uint8_t level, uint8_t bands = 4) {
        dravenaMeterData m{};
        m.header.packet_length = kMeterRecordSize;
        std::memset(m.input_peak, level, sizeof m.input_peak);
        std::memset(m.output_peak, level, sizeof m.output_peak);
        m.band_count = bands;
        ui->Deliver(kDeliverMeter, &m, sizeof m, 0, 0);
    }

    template <typename T>
    std::vector<T*> ControlsOf(CContainer* container) {
        std::vector<T*> found;
        if (container == nullptr) return found;
        for (const auto& c : container->controls())
            if (auto* t = dynamic_cast<T*>(c.get())) found.push_back(t);
        return found;
    }

    // Compares the slider's window text exactly against caption. That text holds the format string
    // (for example "Gating Thresh: %.0f dB"), not the formatted value. Returns null when the page
    // is missing or no slider on it matches.
    CSlider* SliderNamed(const char* page, const std::string& caption) {
        for (CSlider* s : ControlsOf<CSlider>(ui->FindPage(page))) {
            char title[256] = {};
            GetWindowTextA(s->hwnd(), title, sizeof title);
            if (caption == title) return s;
        }
        return nullptr;
    }

    std::unique_ptr<LumenoLib> ui;
    std::vector<Request> requests;
};

TEST_F(MeterPagesWindow, FifteenPagesAndTheMeterPanel) {
    const std::vector<std::string> expected = {
        "System Info",      "Large Meters",       "Input AGC",          "Spatial Enhancer",
        "Noise Reduction",  "Downward Exp",       "Multiband Settings", "Multiband Rates",
        "Multiband Levels", "Multiband Limiters", "Output Mix",         "Load Preset",
        "Save Preset",      "Global Settings",    "Misc Settings"};
    EXPECT_EQ(ui->pageNames(), expected);
    CContainer* panel = ui->meterPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->name(), "TesselMeters");
    // The panel must hold 24 bars in a window 248 by 89 pixels.
    EXPECT_EQ(ControlsOf<CMeterBar>(panel).size(), 24u);
    RECT r;
    GetWindowRect(panel->hwnd(), &r);
    EXPECT_EQ(r.right - r.left, 248);
    EXPECT_EQ(r.bottom - r.top, 89);
    EXPECT_TRUE(SharedMeterBitmapsExist());
}

TEST_F(MeterPagesWindow, BarsRepaintOnlyWhenTheirValuesChange) {
    CMeterBar* input = ControlsOf<CMeterBar>(ui->meterPanel()).front();
    DeliverMeter(200);
    // UpdateWindow paints only what is invalid, so paints() grows only when a delivery invalidated
    // the bar.
    UpdateWindow(input->hwnd());
    EXPECT_EQ(input->shownPrimary(), 200);
    const int paints = input->paints();
    // An unchanged level must add no paint; the later change to 100 must add exactly one.
    DeliverMeter(200);
    UpdateWindow(input->hwnd());
    EXPECT_EQ(input->paints(), paints);
    DeliverMeter(100);
    UpdateWindow(input->hwnd());
    EXPECT_EQ(input->paints(), paints + 1);
    EXPECT_EQ(input->shownPrimary(), 100);
}

TEST_F(MeterPagesWindow, PanelPixelsLitWithAudioDarkInSilence) {
    CMeterBar* input = ControlsOf<CMeterBar>(ui->meterPanel())[0];
    // Counts rows 4 through 75 of column 6 of the bar whose red is above 100. That is 72 rows at
    // most, so level 250 must light more than 60 and silence none.
    const auto litPixels = [&] {
        HDC dc = GetDC(input->hwnd());
        int lit = 0;
        for (int y = 4; y < 76; ++y) {
            const COLORREF c = GetPixel(dc, 6, y);
            if (c != CLR_INVALID && GetRValue(c) > 100) ++lit;
        }
        ReleaseDC(input->hwnd(), dc);
        return lit;
    };
    DeliverMeter(250);
    RedrawWindow(input->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_GT(litPixels(), 60);
    DeliverMeter(0);
    RedrawWindow(input->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(litPixels(), 0);
}

// The lit runs along one row of the screen from the left of bars.front() to the
// right of bars.back(): their widths, left to right.
std::vector<int> LitRuns(const std::vector<CMeterBar*>& bars, int row) {
    // Reads from the screen DC, so any window covering the bars would be read instead; the test
    // brings the master to the foreground first. The row is measured from the top of the first
    // bar.
    RECT first, last;
    GetWindowRect(bars.front()->hwnd(), &first);
    GetWindowRect(bars.back()->hwnd(), &last);
    HDC screen = GetDC(nullptr);
    std::vector<int> runs;
    int run = 0;
    for (int x = first.left; x < last.right; ++x) {
        const COLORREF c = GetPixel(screen, x, first.top + row);
        // A pixel is lit when red is above 100 and blue below 60. Any other pixel, or one GetPixel
        // cannot read, ends the current run. For example, lit, lit, dark, lit gives {2, 1} once
        // the final run is added after the loop.
        if (c != CLR_INVALID && GetRValue(c) > 100 && GetBValue(c) < 60) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    // A run that reaches the last bar's right edge has no dark pixel after it, so it is added
    // here.
    if (run > 0) runs.push_back(run);
    ReleaseDC(nullptr, screen);
    return runs;
}

void RepaintAlone(CMeterBar* bar) {
    // RDW_UPDATENOW paints this one bar before returning, without repainting its neighbours.
    RedrawWindow(bar->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

TEST_F(MeterPagesWindow, EveryBarKeepsItsVisiblePartWhicheverRepaintsFirst) {
    // The six input bars of the panel, 14 wide and 8 apart, at full scale: the
    // first shows 4 lit columns, the middle ones 6 each and the last 8.
    const auto all = ControlsOf<CMeterBar>(ui->meterPanel());
    // The first six bars in control order are the input bars.
    const std::vector<CMeterBar*> inputs(all.begin(), all.begin() + 6);
    // LitRuns reads screen pixels, so the master has to be on top.
    SetForegroundWindow(ui->hwnd());
    DeliverMeter(250);
    // Lets the delivered level reach the screen before the first reading.
    Pump();
    const std::vector<int> expected = {4, 6, 6, 6, 6, 8};
    EXPECT_EQ(LitRuns(inputs, 40), expected);
    // One bar repainted alone after its neighbours, in several orders.
    for (const std::vector<int>& order :
         {std::vector<int>{0, 1, 2, 3, 4, 5}, std::vector<int>{5, 4, 3, 2, 1, 0},
          std::vector<int>{0, 2, 4, 1, 3, 5}, std::vector<int>{3}, std::vector<int>{0},
          std::vector<int>{4, 2}}) {
        // Each order repaints its listed bars one at a time and then rereads row 40. The runs must
        // match the full-scale pattern whichever bar painted last, and which names the order in a
        // failure message.
        std::string which;
        for (int i : order) {
            RepaintAlone(inputs[static_cast<size_t>(i)]);
            which += std::to_string(i) + " ";
        }
        EXPECT_EQ(LitRuns(inputs, 40), expected) << "repainted " << which;
    }
    // The same on the large page (16 wide, 10 apart): 6, 8 x 4, 10.
    ui->ShowPage("Large Meters");
    Pump();
    const auto large = ControlsOf<CMeterBar>(ui->FindPage("Large Meters"));
    const std::vector<CMeterBar*> largeInputs(large.begin(), large.begin() + 6);
    // Four bars are repainted out of order on the large page, and row 100 is read.
    for (int i : {2, 0, 5, 3}) RepaintAlone(largeInputs[static_cast<size_t>(i)]);
    const std::vector<int> largeExpected = {6, 8, 8, 8, 8, 10};
    EXPECT_EQ(LitRuns(largeInputs, 100), largeExpected);
}

TEST_F(MeterPagesWindow, SharedBitmapsComeBackAfterEveryBarWasDestroyed) {
    // The count is taken before Close. After every bar is destroyed no shared bitmap may exist,
    // and reopening must create them exactly once more.
    const int creations = SharedMeterBitmapCreations();
    ui->Close();
    EXPECT_FALSE(SharedMeterBitmapsExist());
    ASSERT_TRUE(ui->Open(GetModuleHandleA(nullptr), "Tessel test", kFreeStandingParent, 20, 20, 420,
                         332, 0));
    ui->SetCoreInfo(kDravenaCoreType, nullptr);
    EXPECT_TRUE(SharedMeterBitmapsExist());
    EXPECT_EQ(SharedMeterBitmapCreations(), creations + 1);
}

TEST_F(MeterPagesWindow, DoubleClickOpensLargeMeters) {
    ui->ShowPage("Input AGC");
    CMeterBar* bar = ControlsOf<CMeterBar>(ui->meterPanel())[3];
    // Each press is at client point 5, 5. The first two presses are 300 ms apart and must leave
    // Input AGC shown. The third follows the second with no pause and must switch to Large Meters.
    SendMessageA(bar->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    Sleep(300);
    SendMessageA(bar->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(ui->currentPage()->name(), "Input AGC");
    SendMessageA(bar->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(ui->currentPage()->name(), "Large Meters");
}

TEST_F(MeterPagesWindow, LargeMetersPageAndTornOff) {
    CContainer* large = ui->FindPage("Large Meters");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->kind(), kContainerLargeMeters);
    EXPECT_EQ(ControlsOf<CMeterBar>(large).size(), 24u);
    EXPECT_EQ(ControlsOf<CMeterScale>(large).size(), 2u);
    // The scales start at 223 before the first meter record.
    ui->ShowPage("Large Meters");
    // With no meter record delivered yet, each scale must show 223 once painted.
    for (CMeterScale* s : ControlsOf<CMeterScale>(large)) {
        UpdateWindow(s->hwnd());
        EXPECT_EQ(s->shownValue(), 223);
    }
    // Index 1 in pageNames' order is Large Meters, so that page is the one torn off.
    ui->pageSelector()->Select(1);
    CContainer* torn = ui->TearOffCurrentPage();
    ASSERT_NE(torn, nullptr);
    // The tool window is 20 pixels taller than the torn-off page's 366.
    RECT window;
    GetWindowRect(torn->hwnd(), &window);
    EXPECT_EQ(window.bottom - window.top, 366 + 20);
    // The torn-off window holds 24 + 25 + 1 bars and 5 sliders, more than the page's own 24 bars.
    EXPECT_EQ(ControlsOf<CMeterBar>(torn).size(), 24u + 25u + 1u);
    EXPECT_EQ(ControlsOf<CSlider>(torn).size(), 5u);
}

TEST_F(MeterPagesWindow, SignedSliderDragWritesTheByteAndSendsThePreset) {
    CSlider* gating = SliderNamed("Input AGC", "Gating Thresh: %.0f dB");
    ASSERT_NE(gating, nullptr);
    EXPECT_EQ(gating->value(), -30);
    ui->ShowPage("Input AGC");
    Pump();
    // Drops the requests made by setup and the page switch, so only the drag's requests are
    // checked.
    requests.clear();
    // The press happens with the cursor at 600, 500. Each move then puts it at 500, 500, 100
    // pixels left of the press point.
    SetCursorPos(600, 500);
    SendMessageA(gating->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ASSERT_TRUE(gating->dragging());
    // Left button: 128 positions per pixel; 100 pixels left at a time.
    for (int i = 0; i < 12; ++i) {
        SetCursorPos(500, 500);
        SendMessageA(gating->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 0);
    }
    SendMessageA(gating->hwnd(), WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(gating->dragging());
    // Twelve moves go from -30 to -90. The stored byte is -90 as a signed byte: 256 - 90 = 166 =
    // 0xA6.
    EXPECT_EQ(gating->value(), -90);
    EXPECT_EQ(ui->state().Slot(kSlotPreset)[offsetof(Preset, gating_threshold)], 0xA6);
    // The first step went out at once, the last state at the next 63 ms tick.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().code, kRequestPresetSet);
    // Sending the throttle timer by hand flushes the pending preset at once.
    SendMessageA(ui->hwnd(), WM_TIMER, kTimerFastThrottle, 0);
    const Request* last = nullptr;
    // Keeps the last preset-set request, which must carry the whole preset record with the final
    // byte.
    for (const Request& r : requests)
        if (r.code == kRequestPresetSet) last = &r;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->record.size(), static_cast<size_t>(kPresetSize));
    EXPECT_EQ(last->record[offsetof(Preset, gating_threshold)], 0xA6);
    EXPECT_EQ(gating->shownText(), "Gating Thresh: -90 dB");
    // The test expects " (M)" appended to the preset name once a field has changed.
    EXPECT_EQ(ui->state().PresetNameField(kSlotPreset), "Test preset (M)");
}

TEST_F(MeterPagesWindow, SliderWithAFieldOutsideItsRangeDrawsOnlyOnAChange) {
    CSlider* gating = SliderNamed("Input AGC", "Gating Thresh: %.0f dB");
    ASSERT_NE(gating, nullptr);
    ui->ShowPage("Input AGC");
    Pump();
    // A preset from a file holds +20 where the slider ends at 0.
    ui->state().Slot(kSlotPreset)[offsetof(Preset, gating_threshold)] = 20;
    SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
    EXPECT_EQ(gating->value(), 0);
    // Five more refreshes with the byte unchanged must not draw again.
    const int draws = gating->draws();
    for (int i = 0; i < 5; ++i) SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
    UpdateWindow(gating->hwnd());
    EXPECT_EQ(gating->draws(), draws);
    // Another value, in range or not, draws once.
    for (const int8_t v : {int8_t{-40}, int8_t{-100}}) {
        ui->state().Slot(kSlotPreset)[offsetof(Preset, gating_threshold)] = static_cast<uint8_t>(v);
        const int before = gating->draws();
        SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
        SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
        EXPECT_EQ(gating->draws(), before + 1) << int(v);
    }
    // -100 leaves the slider at -90, its low end.
    EXPECT_EQ(gating->value(), -90);
}

// Rows of the rectangle that hold a dark pixel (text ink).
int InkedRows(HDC dc, const RECT& area) {
    // A row counts once, at its first pixel whose red, green and blue sum below 300; the loop then
    // breaks to the next row. Pixels GetPixel cannot read are skipped.
    int rows = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            if (c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 100) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

TEST_F(MeterPagesWindow, SliderCaptionsKeepTheirDescendersAboveTheEdge) {
    ui->ShowPage("Multiband Settings");
    CSlider* progressive = SliderNamed("Multiband Settings", "Progressive Release: %.0f");
    ASSERT_NE(progressive, nullptr);
    Pump();
    RedrawWindow(progressive->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const std::string text = progressive->shownText();
    // The 'g' guarantees a descender, so the reference height includes rows below the baseline.
    ASSERT_NE(text.find('g'), std::string::npos);
    // The same text drawn freely in the dialog font: its full height of ink.
    HDC memory = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The bitmap is 390 by 40 pixels at 32 bits per pixel; the negative height makes the DIB
    // top-down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 390, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    RECT all{0, 0, 390, 40};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldFont = SelectObject(memory, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(0, 0, 0));
    // The text is centred at x 195 with its baseline at y 25, leaving 15 rows below for
    // descenders, so the reference ink is not clipped.
    SetTextAlign(memory, TA_CENTER | TA_BASELINE);
    TextOutA(memory, 195, 25, text.c_str(), static_cast<int>(text.size()));
    const int whole = InkedRows(memory, all);
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    // More than six inked rows confirms the reference text was actually drawn.
    ASSERT_GT(whole, 6);
    // In the slider: the caption strip inside the 2-pixel sunken edge.
    RECT client;
    GetClientRect(progressive->hwnd(), &client);
    HDC dc = GetDC(progressive->hwnd());
    // The strip covers the twelve rows from 14 to 2 pixels above the client bottom, 3 pixels in
    // from each side. It must show as many inked rows as the unclipped reference.
    const RECT strip{3, client.bottom - 14, client.right - 3, client.bottom - 2};
    EXPECT_EQ(InkedRows(dc, strip), whole) << text;
    ReleaseDC(progressive->hwnd(), dc);
}

TEST_F(MeterPagesWindow, GlobalSliderSendsTheGlobalRecord) {
    CSlider* master = SliderNamed("Global Settings", "Master out level: %+.02f dB");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->shownText(), "Master out level: +0.00 dB");
    requests.clear();
    // The press is at 600, 500, followed by one move 100 pixels down.
    SetCursorPos(600, 500);
    SendMessageA(master->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
    SetCursorPos(600, 600);  // 100 pixels down
    SendMessageA(master->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 0);
    SendMessageA(master->hwnd(), WM_LBUTTONUP, 0, 0);
    // 100 x 128 of 131072 positions: about 9.8 of 100 steps down.
    EXPECT_EQ(master->value(), 90);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().code, kRequestGlobalSet);
    EXPECT_EQ(requests.front().record[offsetof(GlobalData, outlevel_master)], 90);
}

TEST_F(MeterPagesWindow, RatioSliderShowsItsLabelKind) {
    ui->ShowPage("Input AGC");
    // This caption is plain "Ratio", with no format string.
    CSlider* ratio = SliderNamed("Input AGC", "Ratio");
    ASSERT_NE(ratio, nullptr);
    UpdateWindow(ratio->hwnd());
    // With ratio and threshold both 0 in the delivered preset, these are the texts the labels must
    // show.
    EXPECT_EQ(ratio->shownText(), "Ratio: 1.0:1");
    CSlider* threshold = SliderNamed("Input AGC", "Threshold: %.02f dB");
    ASSERT_NE(threshold, nullptr);
    UpdateWindow(threshold->hwnd());
    EXPECT_EQ(threshold->shownText(), "Threshold: -18.00 dB");
}

TEST_F(MeterPagesWindow, FifthBandControlsFollowTheMeterRecord) {
    CContainer* settings = ui->FindPage("Multiband Settings");
    CCheckButton* b5 = nullptr;
    // B5 is found by the text of its button window, not by the check button's own window.
    for (CCheckButton* c : ControlsOf<CCheckButton>(settings)) {
        char text[32] = {};
        GetWindowTextA(c->buttonWindow(), text, sizeof text);
        if (std::string(text) == "B5") b5 = c;
    }
    ASSERT_NE(b5, nullptr);
    ui->ShowPage("Multiband Settings");
    // band_count 4 and then 5; each refresh tick must first hide B5 on the shown page, then show
    // it.
    DeliverMeter(0, 4);
    SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
    EXPECT_FALSE(IsWindowVisible(b5->hwnd()));
    DeliverMeter(0, 5);
    SendMessageA(ui->hwnd(), WM_TIMER, kTimerRefresh, 0);
    EXPECT_TRUE(IsWindowVisible(b5->hwnd()));
    CSlider* b5mix = SliderNamed("Output Mix", "B5 out mix: %+.02f dB");
    ASSERT_NE(b5mix, nullptr);
    // The test expects the band-5 mix slider to report visible() after the five-band record, even
    // though Output Mix is not the shown page.
    EXPECT_TRUE(b5mix->visible());
}

}  // namespace
}  // namespace tessel::ui
