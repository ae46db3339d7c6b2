// Widget gallery: shows every widget of the control-panel library in its states, as the mixer or
// the remote program builds them.
//
//   widget-gallery-mixer                     opens a window
//   widget-gallery-mixer --snapshot FILE.png paints the gallery into FILE.png and exits (no display)
//
// Beside the widgets it shows the adapter settings dialog and the about box of a small machine: a
// mixer device served in this process with a Digrae (VL-ADAT module), a Vestra 16 on a KC-TB bridge
// and a Dezu2.
#include "dialogs/AboutBox.h"
#include "dialogs/AdapterSettings.h"
#include "dialogs/ProgramServices.h"
#include "widgets/BitmapSliders.h"
#include "widgets/Buttons.h"
#include "widgets/Images.h"
#include "widgets/InterfaceFont.h"
#include "widgets/LevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <client/MixerAPI.h>
#include <platform/win32/devices.h>
#include <vorn_ids.h>

#include "fake_mixer_device.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

#if VORN_REMOTE_BUILD
constexpr const char* kBuildName = "remote build";
#else
constexpr const char* kBuildName = "mixer build";
#endif

// A decibel value becomes an amplitude ratio, 10^(dB/20), scaled to the meter's full scale and
// rounded: 0 dB gives kFullScale itself, -20 dB a tenth of it. No finite dB value means true
// silence, so callers pass the level 0 directly for that.
int LevelForDb(double db)
{
    return juce::roundToInt(LevelMeter::kFullScale * std::pow(10.0, db / 20.0));
}

// The machine the dialogs show: cards and their controls on a mixer device in this process.
class GalleryMachine : public ProgramServices
{
public:
    // The registration makes the device reachable under the name "PxMixer0" before the body runs.
    // The body then fills in three cards, and the client is opened at the very end.
    GalleryMachine() : registration("PxMixer0", device)
    {
        // Shorthand for the card's own controls: the source is fixed at LINE_NO_SOURCE and the
        // last part of the key at 0, so a call names just card, line, control and value.
        auto own = [this](USHORT a, USHORT line, USHORT control, ULONG value) {
            device->SetControlValue({a, line, LINE_NO_SOURCE, control, 0}, value);
        };
        // A Digrae with a VL-ADAT module on Vlink port 2, listed second.
        device->AddCard(0, {0x28, 5, 0, 0});
        own(0, LINE_ADAPTER, CONTROL_DEVICEID, 0x28);
        own(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, 0x0E0D);
        own(0, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00002001);
        own(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x03000000);
        own(0, LINE_ADAPTER, CONTROL_SERIALNUMBER, 0x28C0507B);
        own(0, LINE_ADAPTER, CONTROL_PCBREV, 2);
        own(0, LINE_ADAPTER, CONTROL_FIRMWAREDATE, 0x572E);
        own(0, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);
        own(0, LINE_VLINK, CONTROL_VL2_PCBREV, 3);
        own(0, LINE_VLINK, CONTROL_VL2_FIRMWAREREV, 7);
        // A Vestra 16 on a KC-TB bridge with a slot module, listed first, Auto off.
        device->AddCard(1, {0x2614, 7, 0, 0});
        own(1, LINE_ADAPTER, CONTROL_DEVICEID, 0x2614);
        own(1, LINE_ADAPTER, CONTROL_FIRMWAREREV, 6);
        own(1, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00101000);
        own(1, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x03000000);
        // The date is packed as day in bits 0-4, month in bits 5-8 and years since 1980 from bit 9
        // up: 42 * 512 + 10 * 32 + 12 = 21836, and 1980 + 42 = 2022.
        own(1, LINE_ADAPTER, CONTROL_DRV_DATE, (42u << 9) | (10u << 5) | 12u);  // 12 Oct 2022
        own(1, LINE_ADAPTER, CONTROL_SERIALNUMBER, 0x14B0A2C4);
        own(1, LINE_ADAPTER, CONTROL_PCBREV, 1);
        own(1, LINE_ADAPTER, CONTROL_FIRMWAREDATE, 0x6A2C);
        own(1, LINE_VLINK, CONTROL_VL2_DEVICEID, 255);
        own(1, LINE_VESTRA, CONTROL_DEVICEID, 38);
        own(1, LINE_VESTRA, CONTROL_SERIALNUMBER, 0x26903155);
        own(1, LINE_VESTRA, CONTROL_PCBREV, 3);
        own(1, LINE_VESTRA, CONTROL_FIRMWAREREV, 123);
        own(1, LINE_VESTRA, CONTROL_INT_TEMP, 41);
        own(1, LINE_VESTRA, CONTROL_FW_ERASE_COUNT, 3);
        own(1, LINE_VESTRA, CONTROL_FW_COMPLETE_COUNT, 3);
        own(1, LINE_VESTRA, CONTROL_SETTINGS_STORE_COUNT, 12);
        own(1, LINE_VESTRA, CONTROL_VL1_DEVICEID, 20);
        own(1, LINE_VESTRA, CONTROL_VL1_PCBREV, 2);
        own(1, LINE_VESTRA, CONTROL_VL1_FIRMWAREREV, 9);
        // A Dezu2 in PCI slot 3.
        device->AddCard(2, {0x34, 3, 0, 3});
        own(2, LINE_ADAPTER, CONTROL_DEVICEID, 0x34);
        own(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, 3);
        own(2, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00001002);
        own(2, LINE_ADAPTER, CONTROL_SERIALNUMBER, 0x34400123);
        own(2, LINE_ADAPTER, CONTROL_PCBREV, 1);
        own(2, LINE_ADAPTER, CONTROL_FIRMWAREDATE, 0x6B23);
        // Opened last, once the device is registered and the three cards have their values, so
        // whatever the client reads while opening is already complete.
        api.Open();
    }

    CMixerAPI* GetDriverClient() override { return &api; }
    juce::String GetApplicationName() override { return "Widget gallery"; }
    juce::String GetApplicationVersion() override { return "1.0"; }
#if VORN_REMOTE_BUILD
    std::vector<RemoteDeviceReport> GetDevices() override
    {
        RemoteDeviceReport kest;
        kest.model = 49;
        // A borrowed pointer to this object's own client: the report must not be used after the
        // machine is gone.
        kest.driver = &api;
        kest.adapter = 1;
        kest.recordModel = 49;
        // Three numbers share one value, starting at bits 0, 6 and 12. The shifts bind tighter
        // than the ORs, so this is 7 + 192 + 8192 = 8391.
        kest.firmware = 7 | 3 << 6 | 2 << 12;
        kest.firmwareDate = 0x572E;
        kest.serial[0] = 5;
        kest.serial[1] = 0x1C;
        kest.serial[2] = 0x7B;
        kest.moduleKind = 20;
        kest.moduleRevision = 1;
        return {kest};
    }
    DWORD GetOsBuild() override { return 0; }
#else
    // These are the card numbers passed to AddCard in the constructor; a card added there needs
    // its number here too.
    std::vector<USHORT> GetAdapterTabs() override { return {0, 1, 2}; }
#endif

private:
    // The order of these three members matters. The registration is constructed from the device,
    // so the device must come first; destruction runs backwards, so the client goes while the
    // device is still registered.
    std::shared_ptr<FakeMixerDevice> device = std::make_shared<FakeMixerDevice>();
    vorn::win32::ScopedInProcessDevice registration;
    CMixerAPI api;
};

// One component holding the whole exhibit at fixed coordinates. The constructor creates and places
// the children, which paint themselves; paint() adds the background, the title and the plain
// images that have no component of their own. The same object serves the window and the snapshot.
class Gallery : public juce::Component
{
public:
    Gallery()
    {
        // A promise to JUCE that paint() covers every pixel, so nothing behind is drawn first. The
        // fillAll() there keeps it.
        setOpaque(true);

        // Pan knobs from full left to full right, as the strips set them up.
        const auto knob = VornImages::Get(VornImage::PannerKnob);
        const auto knobBackground = VornImages::Get(VornImage::PannerBackground);
        // Five columns 50 pixels apart, at x = 20 to 220. A caption is 41 wide and starts 4 pixels
        // left of its 33 pixel knob, which centres it.
        int x = 20;
        for (double value : {-128.0, -64.0, 0.0, 64.0, 128.0})
        {
            auto& p = Own(std::make_unique<PannerSliderBitmap>());
            p.setRange(-128.0, 128.0, 1.0);
            p.setSliderStyle(juce::Slider::RotaryHorizontalDrag);
            p.setDoubleClickReturnValue(true, 0.0);
            p.SetImages(knob, knobBackground);
            p.SetValueAndRepaint(value);
            p.setBounds(x, 40, 33, 36);
            Caption(juce::String(static_cast<int>(value)), x - 4, 78, 41);
            x += 50;
        }

        // Faders: ends, middle, and the selected one of an output pair.
        const auto thumb = VornImages::Get(VornImage::FaderThumb);
        x = 20;
        // The values are not sorted: the last one, -6.0, belongs to the fader that is shown
        // selected.
        for (double value : {12.0, 0.0, -24.0, -60.0, -6.0})
        {
            auto& f = Own(std::make_unique<SliderFaderBitmap>());
            f.setRange(-60.0, 12.0, 0.5);
            f.setDoubleClickReturnValue(true, 0.0);
            f.setBounds(x, 110, 24, 177);
#if VORN_REMOTE_BUILD
            // The fader's interface differs between the builds: the remote one takes a second
            // argument for the image and a notification type with the value, hence the two
            // branches.
            f.SetThumbImage(thumb, 0);
            f.SetValueAndRepaint(value, juce::dontSendNotification);
#else
            f.SetThumbImage(thumb);
            f.SetValueAndRepaint(value);
#endif
            // The selected fader is found by its position: the fifth column is at 20 + 4 * 50 =
            // 220. If the start, the spacing or the number of values changes, this number and the
            // one in the caption below must follow.
            f.SetSelected(x == 220);
            Caption(x == 220 ? "selected" : juce::String(value, 1), x - 12, 290, 48);
            x += 50;
        }

        // Lamps: off, on, and a fault shown through the off colours.
        x = 290;
        auto& off = Own(std::make_unique<Indicator>("LOCK", "Clock lock"));
        off.setBounds(x, 40, 70, 20);
        auto& on = Own(std::make_unique<Indicator>("LOCK", "Clock lock"));
        on.setToggleState(true, juce::dontSendNotification);
        on.setBounds(x + 80, 40, 70, 20);
        auto& fault = Own(std::make_unique<Indicator>("ERROR", "Fault"));
        // The lamp is never switched on, so it paints with its off colours; replacing those two
        // gives a red that fades to a darker red.
        fault.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffc00000));
        fault.setColour(Indicator::gradientBottomColourId, juce::Colour(0xff600000));
        fault.setBounds(x + 160, 40, 70, 20);
        // Only 60 pixels wide on purpose, to show what the lamp does with text that does not fit.
        auto& cut = Own(std::make_unique<Indicator>("A LABEL TOO LONG", juce::String()));
        cut.setBounds(x + 240, 40, 60, 20);

        // Buttons: one-letter and word buttons off and on, empty, and disabled.
        struct ButtonCase
        {
            const char* text;
            bool on;
            bool enabled;
            int width;
        };
        const ButtonCase buttons[] = {{"M", false, true, 22}, {"M", true, true, 22},
                                      {"L", true, true, 22},  {"Mute", false, true, 50},
                                      {"Solo", true, true, 50}, {"", false, true, 30},
                                      {"Off", false, false, 50}, {"M", true, false, 22}};
        x = 290;
        for (const auto& b : buttons)
        {
            auto& button = Own(std::make_unique<VornButton>(b.text, juce::String()));
            // Lets the buttons be tried out in the window, where a click flips an enabled one. The
            // state set next is just the starting one.
            button.setClickingTogglesState(true);
            button.setToggleState(b.on, juce::dontSendNotification);
            button.setEnabled(b.enabled);
            button.setBounds(x, 80, b.width, 20);
            // The widths differ, so the position advances by the button's own width plus a gap of
            // 8: the first four start at 290, 320, 350 and 380.
            x += b.width + 8;
        }

        // Link buttons and the logo.
        linkOff = VornImages::Get(VornImage::LinkOff);
        linkOn = VornImages::Get(VornImage::LinkOn);
        logo = VornImages::Get(VornImage::VestraLogo);

        // Meters: silence, -20 dB, full scale with an overload, 99 overloads, and a falling
        // marker; a horizontal one; a 66-segment one.
        x = 300;
        struct MeterCase
        {
            double db;  // below -200: silence
            int overloads;
            int width, height;
        };
        // The fourth row reports 150 overloads, well past 99, and the last is a meter of about
        // half the height.
        const MeterCase meters[] = {{-300.0, 0, 20, 300}, {-20.0, 0, 20, 300}, {0.0, 1, 20, 300},
                                    {-3.0, 150, 20, 300}, {-40.0, 0, 20, 300}, {-10.0, 0, 20, 151}};
        for (const auto& m : meters)
        {
            auto& meter = Own(std::make_unique<LevelMeter>());
            meter.setBounds(x, 130, m.width, m.height);
            // A clock that stands still at 5000 ms: no time passes between the calls below or
            // before painting, so a row looks the same however long the program takes to reach it.
            meter.SetMillisecondCounter([] { return 5000u; });
            // An exact comparison of doubles works here because both sides are the same literal.
            // Changing -40.0 in the table alone would silently drop the earlier peak, and the
            // marker would have nothing above the level to show.
            if (m.db == -40.0)
                meter.SetLevel(LevelForDb(-1.0));  // a peak the marker holds
            // The order matters for the -40 dB meter: its -1 dB peak has gone in first, and this
            // lower level follows it.
            meter.SetLevel(m.db < -200.0 ? 0 : LevelForDb(m.db));
            for (int i = 0; i < m.overloads; ++i)
                meter.SetOverload(true);
            x += 34;
        }
        // No orientation is set; the bounds, wider than high, are what sets this meter apart. Its
        // level of -12 dB is about a quarter of full scale (10^-0.6 = 0.25).
        auto& horizontal = Own(std::make_unique<LevelMeter>());
        horizontal.setBounds(300, 450, 300, 20);
        horizontal.SetLevel(LevelForDb(-12.0));

        // Shows the font that was asked for and, in brackets, the typeface JUCE really loaded for
        // it. If the two names differ, the system substituted another font and text widths in the
        // gallery cannot be compared with those elsewhere.
        Caption(juce::String("Label font: ") + InterfaceFont::Get().getTypefaceName() + " " +
                    InterfaceFont::Get().getTypefaceStyle() + " " +
                    juce::String(InterfaceFont::Get().getHeight(), 1) + " (" +
                    InterfaceFont::Get().getTypefacePtr()->getName() + ")",
                20, 330, 260);

        // The dialogs, as their windows show them.
        {
            // The guard lasts to the end of this block, so both dialogs are constructed while the
            // machine is the current program. A further dialog that needs these services belongs
            // inside the block as well.
            ScopedProgramServices program(machine);
            auto& settings = Own(std::make_unique<AdapterSettings>());
            settings.setTopLeftPosition(730, 36);
            auto& about = Own(std::make_unique<AboutBox>());
            about.setTopLeftPosition(1082, 36);
            // Only the position was set above; the size is the dialog's own. The area is kept for
            // paint(), which lays a darker ground under the box.
            aboutArea = about.getBounds();
            // The height follows whichever dialog reaches further down, so a dialog that grows is
            // not cut off.
            const int bottom = std::max(settings.getBottom(), aboutArea.getBottom());
            Caption("Adapter Settings", 730, 16, 332);
            Caption("About", 1082, 16, 400);
            // Comes last because it depends on the dialogs. The width is 1082 + 400 for the about
            // column plus a margin of 10, and the height is at least 500 for the widgets on the
            // left. Both the window and the snapshot image take their size from this call.
            setSize(1492, std::max(500, bottom + 10));
        }
    }

    // JUCE paints the children after this method, so everything drawn here lies beneath them.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff3f3f3f));
        g.setColour(juce::Colours::white);
        g.setFont(InterfaceFont::Get());
        g.drawText(juce::String("Widget gallery, ") + kBuildName, 20, 8, 400, 20,
                   juce::Justification::centredLeft, false);

        g.setColour(juce::Colour(0xff2b2b2b));
        g.fillRect(aboutArea);

        g.drawImageAt(linkOff, 20, 380);
        g.drawImageAt(linkOn, 50, 380);
        g.drawImageAt(logo, 90, 377);
    }

private:
    // Puts a component on the gallery and keeps it alive. addAndMakeVisible() takes no ownership
    // of a component passed by reference, so the vector holds it. The returned reference stays
    // valid when the vector grows, since only the pointers move, and it has the concrete type, so
    // callers can go on to type-specific setters.
    template <typename C>
    C& Own(std::unique_ptr<C> component)
    {
        // Taken before the move below, which leaves the pointer empty.
        auto& c = *component;
        addAndMakeVisible(c);
        owned.push_back(std::move(component));
        return c;
    }

    // The width is the caller's, and the text is centred in it, so captions are placed by giving a
    // strip that is symmetrical about the widget.
    void Caption(const juce::String& text, int x, int y, int w)
    {
        auto& label = Own(std::make_unique<juce::Label>(juce::String(), text));
        label.setFont(InterfaceFont::Get().withHeight(11.0f));
        label.setColour(juce::Label::textColourId, juce::Colour(0xffaeaeae));
        label.setJustificationType(juce::Justification::centred);
        label.setBounds(x, y, w, 16);
    }

    // Declared before the components so that it is destroyed after them: the dialogs were built on
    // its client.
    GalleryMachine machine;
    std::vector<std::unique_ptr<juce::Component>> owned;
    juce::Image linkOff, linkOn, logo;
    juce::Rectangle<int> aboutArea;
};

// Paints without a window and without a message loop. Returns 0 when the file was written and 1
// when it could not be opened or encoded.
int Snapshot(const char* path)
{
    // Starts JUCE by hand, as no application object does it on this path. Being the first local,
    // it is destroyed last, after the gallery and the font.
    juce::ScopedJuceInitialiser_GUI juce;
    InterfaceFont::Create();
    // No display: the about box's report goes nowhere.
    AboutBox::SetHooks({nullptr, [](const juce::String&) {}});
    int result = 0;
    {
        // The inner block ends the gallery's life before InterfaceFont::Release(), because its
        // labels use that font.
        Gallery gallery;
        juce::Image image(juce::Image::ARGB, gallery.getWidth(), gallery.getHeight(), true);
        {
            // The drawing context gets a block of its own so that it is finished before the image
            // is encoded.
            juce::Graphics g(image);
            gallery.paintEntireComponent(g, true);
        }
        // A relative path counts from the current directory; an absolute one is taken as it is.
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        // JUCE's file stream appends to an existing file, so without this the new picture would
        // land behind the old one and readers would still show the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
        {
            std::fprintf(stderr, "widget-gallery: cannot write %s\n", path);
            // Recorded rather than returned, so that the font is still released below.
            result = 1;
        }
    }
    InterfaceFont::Release();
    return result;
}

// The interactive counterpart of Snapshot(): it holds the font and the gallery for as long as the
// window exists.
class GalleryWindow : public juce::DocumentWindow
{
public:
    GalleryWindow()
        : juce::DocumentWindow(juce::String("Widget gallery (") + kBuildName + ")",
                               juce::Colour(0xff3f3f3f), juce::DocumentWindow::closeButton)
    {
        // Must precede the gallery, whose constructor already asks for the font.
        InterfaceFont::Create();
        setUsingNativeTitleBar(true);
        // The window takes ownership of the gallery, and the second argument makes it fit itself
        // to the gallery's size.
        setContentOwned(new Gallery(), true);
        centreWithSize(getWidth(), getHeight());
        setVisible(true);
    }

    ~GalleryWindow() override
    {
        // Deletes the gallery now. Left to the base class, that would happen after this body, when
        // the font has already been released.
        clearContentComponent();
        InterfaceFont::Release();
    }

    // Only asks the application to quit. The window is destroyed later, in shutdown(), not from
    // within its own callback.
    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class GalleryApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Widget gallery"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    // The window is created here and not in a constructor because JUCE is ready for components
    // only from this call on. shutdown() mirrors it and destroys the window while JUCE is still
    // running.
    void initialise(const juce::String&) override { window = std::make_unique<GalleryWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<GalleryWindow> window;
};

// JUCE calls this once from its own main and deletes the returned object itself.
juce::JUCEApplicationBase* CreateApplication()
{
    return new GalleryApplication();
}

}  // namespace

// Handles the command line before any JUCE application exists, so a snapshot needs no window
// system. The first recognised option decides: with "--help --snapshot a.png" only the usage is
// printed. Unknown arguments are passed on to JUCE. Exit codes are 0 for success, 1 for a failed
// snapshot and 2 for a missing file name.
int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--snapshot") == 0)
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "usage: %s [--snapshot FILE.png]\n", argv[0]);
                return 2;
            }
            return Snapshot(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::printf("usage: %s [--snapshot FILE.png]\n", argv[0]);
            return 0;
        }
    }

    // This assignment is normally part of JUCE's start-up macro; with a main() of its own, the
    // program must do it before handing over.
    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
