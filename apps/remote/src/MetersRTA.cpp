/*
 * Shows the left and right band levels of one device and offers its meter source, scale, peak
 * hold, decay rate and two output faders. Data flows both ways through device registers:
 * timerCallback reads them into the controls without notifications, while the slider and button
 * handlers write user changes back. The scale belongs to each panel, but peak hold and decay rate
 * are shared by all panels, which a process-wide list keeps in step. The device is looked up
 * through the owner for each use, and without one the panel keeps its last display.
 */
#include "MetersRTA.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "MidiDevice.h"
#include "MixerPane.h"
#include "widgets/Images.h"

namespace {

// The scale buttons move in steps of 3, so from the default of 3 they reach 0 at one end and this
// limit at the other.
constexpr int kMaxScaleDb = 30;
constexpr int kDefaultScaleDb = 3;
constexpr int kLowestTenths = -955;  // the fader's bottom: register value 1; 0 ("off") is never sent

// Every panel of the process, so that a change of the shared peak-hold or fall-rate state shows
// on all of them.
std::vector<MetersRTA*>& Panels()
{
    // The pointers are not owned. The constructor adds each panel and the destructor removes it,
    // so the list holds live panels.
    static std::vector<MetersRTA*> panels;
    return panels;
}

MetersRTA::SourceDialog& Dialog()
{
    // Starts empty, and buttonClicked then opens the built-in dialog.
    static MetersRTA::SourceDialog dialog;
    return dialog;
}

int RunSourceDialog(PopupMeterSource& popup, MetersRTA& panel)
{
    juce::DialogWindow::LaunchOptions options;
    // The popup lives on the stack of buttonClicked, so the dialog window must not delete it.
    options.content.setNonOwned(&popup);
    options.dialogTitle = "RTA Meter Source";
    options.componentToCentreAround = &panel;
    options.dialogBackgroundColour = juce::Colours::black;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
#if JUCE_MODAL_LOOPS_PERMITTED
    // Blocks until the dialog closes. Closing it without a choice also returns a number, so the
    // caller asks the popup whether one was made.
    return options.runModal();
#else
    options.launchAsync();
    return 0;
#endif
}

// An integer setting; the fallback when the key is missing or its text is not a whole number.
int IntSetting(juce::PropertiesFile& properties, const juce::String& key, int fallback)
{
    if (!properties.containsKey(key))
        return fallback;
    const juce::String text = properties.getValue(key).trim();
    const juce::String digits = text.startsWithChar('-') ? text.substring(1) : text;
    // Nine digits at most always fit an int. "-12" is accepted; "-", "--5", "3.5" and a ten-digit
    // number give the fallback.
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly("0123456789"))
        return fallback;
    return text.getIntValue();
}

bool BoolSetting(juce::PropertiesFile& properties, const juce::String& key, bool fallback)
{
    // Accepts words as well as numbers: "TRUE" and "2" are true, "0" is false, and a missing key
    // or "yes" gives the fallback.
    const juce::String text = properties.getValue(key).trim();
    if (text.equalsIgnoreCase("true"))
        return true;
    if (text.equalsIgnoreCase("false"))
        return false;
    return IntSetting(properties, key, fallback ? 1 : 0) != 0;
}

void SetLabelLook(juce::Label& label)
{
    juce::Font font(15.0f);
    font.setTypefaceStyle("Regular");
    label.setFont(font);
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colour(0xfff5f5f5));
}

void SetScaleImages(juce::ImageButton& button, VornImage normal, VornImage pressed)
{
    // The button keeps the size resized() gives it and the picture is scaled to fit. The empty
    // image for the mouse-over state makes the normal picture show there too.
    const juce::Colour none = juce::Colours::transparentBlack;
    button.setImages(false, true, true, VornImages::Get(normal), 1.0f, none, juce::Image(), 1.0f, none,
                     VornImages::Get(pressed), 1.0f, none);
}

void SetFader(SliderFaderBitmap& fader)
{
    fader.setSliderStyle(juce::Slider::LinearVertical);
    // The 0.5 step matches the volume registers, where one unit is half a decibel and 192 is 0 dB.
    fader.setRange(-96.0, 0.0, 0.5);
}

}  // namespace

int MeterSourceFromRegister(uint8_t value, int current)
{
    // The low five bits are a channel code and bit 5 chooses inputs; the top two bits are ignored.
    // Channels go in pairs, so an even code and the odd one after it give the same source.
    const int c = value & 0x1f;
    if (value & 0x20)
    {
        if (c <= 1) return 0;
        // Input codes 2 to 5 have no source in this numbering, so the current choice stands.
        if (c <= 5) return current;
        if (c <= 7) return 1;
        // Register value 0x2a is an input with code 10, which gives 16 + 1 = 17.
        if (c <= 23) return 16 + (c - 8) / 2;
        return 8 + (c - 24) / 2;  // ADAT In 1&2 .. 7&8
    }
    static constexpr int kOutputs[8] = {2, 7, 3, 4, 6, 5, 14, 15};  // by code pair 0-1 .. 14-15
    if (c <= 15) return kOutputs[c / 2];
    // Output codes 16 to 31 run on in order as sources 24 to 31; code 18 gives 25.
    return 24 + (c - 16) / 2;
}

float RtaScaleFactor(int scaleDb)
{
    if (scaleDb == 0)
        return 1.0f;
    // This is an amplitude ratio, hence the 20: 3 dB gives about 1.41 and 30 dB about 31.6.
    return static_cast<float>(std::pow(10.0, scaleDb / 20.0));
}

int32_t RtaBandMagnitude(uint16_t value, float scaleFactor)
{
    // The register value is a fraction of full power, and its square root turns it into amplitude.
    // A value of 16384 is a quarter of the power, so at a factor of 1 it gives half of kFullScale.
    const double m = std::sqrt(value / 65536.0) * static_cast<double>(scaleFactor) * RTAMeter::kFullScale;
    // A double too large for the integer type must not be converted, so it is held at the maximum.
    // Written as a negated comparison, the test catches a value that is not a number too.
    if (!(m < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(m);
}

void MetersRTA::SetSourceDialog(SourceDialog dialog)
{
    // The replacement holds for every panel in the process, not just one.
    Dialog() = std::move(dialog);
}

MetersRTA::MetersRTA(KestListOwner* owner, uint8_t deviceIndex)
    : owner(owner),
      deviceIndex(deviceIndex),
      scaleUpButton("scaleUp"),
      scaleDownButton("scaleDown"),
      monitorValue({}, {}),
      phonesValue({}, {}),
      monitorMuteButton({}, {}),
      phonesMuteButton({}, {}),
      monitorCaption({}, {}),
      phonesCaption({}, {})
{
    // Must come before ShowSharedStateEverywhere below, or this panel would miss the starting
    // state of its own buttons.
    Panels().push_back(this);

    for (int b = 0; b < kBands; ++b)
    {
        auto& left = leftMeters[static_cast<size_t>(b)];
        auto& right = rightMeters[static_cast<size_t>(b)];
        // The meters keep these fixed places, a 15 pixel bar every 16 pixels, and resized() does
        // not move them. The lines in paint() meet them at a width of 1024.
        left.setBounds(20 + 16 * b, 31, 15, 384);
        right.setBounds(524 + 16 * b, 31, 15, 384);
        addAndMakeVisible(left);
        addAndMakeVisible(right);
    }

    SetRtaButtonColours(sourceButton);
    sourceButton.addListener(this);
    addAndMakeVisible(sourceButton);

    scaleUpButton.setTooltip("Increases the scale by 3dB");
    scaleUpButton.setButtonText("+3dB");
    SetScaleImages(scaleUpButton, VornImage::ScaleUp, VornImage::ScaleUpPressed);
    scaleUpButton.addListener(this);
    addAndMakeVisible(scaleUpButton);
    scaleDownButton.setTooltip("Decreases the scale by 3dB");
    scaleDownButton.setButtonText("-3dB");
    SetScaleImages(scaleDownButton, VornImage::ScaleDown, VornImage::ScaleDownPressed);
    scaleDownButton.addListener(this);
    addAndMakeVisible(scaleDownButton);

    resetButton.setButtonText("Reset");
    autoButton.setButtonText("Auto");
    manualButton.setButtonText("Manual");
    for (auto* b : {&resetButton, &autoButton, &manualButton})
    {
        SetRtaButtonColours(*b);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    // Auto and Manual share a radio group, so turning one on turns the other off. The decay
    // buttons use group 2 for the same reason.
    autoButton.setRadioGroupId(1);
    manualButton.setRadioGroupId(1);

    peakHoldLabel.setText("Peak Hold", juce::dontSendNotification);
    decayLabel.setText("Meter Decay Rate", juce::dontSendNotification);
    SetLabelLook(peakHoldLabel);
    SetLabelLook(decayLabel);
    addAndMakeVisible(peakHoldLabel);
    addAndMakeVisible(decayLabel);

    struct Strip
    {
        SliderFaderBitmap& fader;
        Indicator& value;
        VornButton& mute;
        Indicator& caption;
        const char* text;
    };
    // Each strip holds references to the panel's own members, so one loop sets up both outputs and
    // the temporary list owns nothing.
    for (const Strip& s : {Strip{monitorFader, monitorValue, monitorMuteButton, monitorCaption, "Monitor Out"},
                           Strip{phonesFader, phonesValue, phonesMuteButton, phonesCaption, "Phones"}})
    {
        SetFader(s.fader);
        s.fader.addListener(this);
        addAndMakeVisible(s.fader);
        addAndMakeVisible(s.value);
        s.mute.setButtonText("M");
        s.mute.addListener(this);
        addAndMakeVisible(s.mute);
        s.caption.setButtonText(s.text);
        s.caption.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffaeaeae));
        s.caption.addListener(this);
        addAndMakeVisible(s.caption);
    }

    static const char* const kDecay[3] = {"S", "M", "F"};
    for (size_t i = 0; i < decayButtons.size(); ++i)
    {
        auto& b = decayButtons[i];
        b.setButtonText(kDecay[i]);
        SetRtaButtonColours(b);
        b.setRadioGroupId(2);
        b.addListener(this);
        addAndMakeVisible(b);
    }

    const juce::Image bands = VornImages::Get(VornImage::BandLabels);
    auto left = std::make_unique<juce::DrawableImage>();
    left->setImage(bands);
    auto right = std::make_unique<juce::DrawableImage>();
    right->setImage(bands);
    leftBandLabels = std::move(left);
    rightBandLabels = std::move(right);

    scaleDb = kDefaultScaleDb;
    scaleFactor = RtaScaleFactor(scaleDb);
    // Source 2 is the first output pair, code 0. The side and code are derived from it so that the
    // three fields agree even before a device answers.
    meterSource = 2;
    int side = 0, code = 0;
    GetMeterSourceChannels(meterSource, &side, &code);
    sourceIsInput = static_cast<uint8_t>(side);
    sourceChannel = static_cast<int16_t>(code);
    // The button names the source the panel starts with.
    sourceButton.setButtonText(GetMeterSourceName(meterSource));

    // Building a panel sets the shared values for all panels, so saved settings have to be loaded
    // after the last panel is built.
    rtaAutoReset = true;
    rtaDecayRate = 2;
    ShowSharedStateEverywhere();

    juce::Component* window = owner != nullptr ? owner->GetMainWindowComponent() : nullptr;
    if (window != nullptr)
        setSize(window->getWidth() - 4, window->getHeight() - 86);
    else
        setSize(1024, 718);

    // Fills the controls from the device at once, so the panel does not wait for the owner's next
    // refresh.
    timerCallback();
}

MetersRTA::~MetersRTA()
{
    stopTimer();
    auto& panels = Panels();
    // Without this, the next change of shared state would call into a destroyed panel.
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
}

CMidiDevice* MetersRTA::GetDevice() const
{
    // Null when there is no owner or the owner has no device at this index; callers test for it.
    return owner != nullptr ? owner->GetKest(deviceIndex) : nullptr;
}

void MetersRTA::SetScale(int db)
{
    scaleDb = static_cast<int16_t>(db);
    scaleFactor = RtaScaleFactor(db);
    // Both tooltips now give the current scale and replace the texts set in the constructor.
    const juce::String tip = juce::String(db) + "dB";
    scaleUpButton.setTooltip(tip);
    scaleDownButton.setTooltip(tip);
}

void MetersRTA::ShowSharedState()
{
    (rtaAutoReset ? autoButton : manualButton).setToggleState(true, juce::dontSendNotification);
    // A rate outside 1 to 3 is shown as 1, which also keeps the array index in range. No
    // notification is sent, so showing the state does not count as a click.
    const int rate = rtaDecayRate >= 1 && rtaDecayRate <= 3 ? rtaDecayRate : 1;
    decayButtons[static_cast<size_t>(rate - 1)].setToggleState(true, juce::dontSendNotification);
}

void MetersRTA::ShowSharedStateEverywhere()
{
    for (MetersRTA* panel : Panels())
        panel->ShowSharedState();
}

void MetersRTA::RefreshVolume(CMidiDevice& device, uint16_t reg, SliderFaderBitmap& fader, Indicator& value)
{
    // Works in tenths of a decibel, five per register unit with 192 as 0 dB: 180 gives -60, shown
    // as -6.0 dB, and 0 gives -960.
    const int t = (static_cast<int>(device.GetRegister(reg)) - 192) * 5;
    fader.SetValueAndRepaint(t / 10.0, juce::dontSendNotification);
    value.setButtonText(routing::FormatDecibels(t));
}

void MetersRTA::timerCallback()
{
    CMidiDevice* device = GetDevice();
    // Levels and controls stay as they were until a device is there again.
    if (device == nullptr)
        return;

    const uint8_t r = device->GetRegister(KEST_REG_METER_SOURCE);
    sourceIsInput = static_cast<uint8_t>((r >> 5) & 1);
    sourceChannel = static_cast<int16_t>(r & 0x1f);
    // The current source is passed in because some register codes leave it unchanged.
    meterSource = MeterSourceFromRegister(r, meterSource);
    sourceButton.setButtonText(GetMeterSourceName(meterSource));

    auto band = [device](uint16_t first, int b) {
        // Each band takes two registers, low byte first. Band 3 is read from first + 6 and first +
        // 7, and the bytes 0x34 and 0x12 make 0x1234.
        const uint16_t a = static_cast<uint16_t>(first + 2 * b);
        return static_cast<uint16_t>(device->GetRegister(a) | device->GetRegister(static_cast<uint16_t>(a + 1)) << 8);
    };
    for (int b = 0; b < kBands; ++b)
    {
        leftMeters[static_cast<size_t>(b)].SetLevel(RtaBandMagnitude(band(KEST_REG_BANDS_LEFT, b), scaleFactor));
        rightMeters[static_cast<size_t>(b)].SetLevel(RtaBandMagnitude(band(KEST_REG_BANDS_RIGHT, b), scaleFactor));
    }

    // A fader or mute being worked keeps its place until the mouse lets go.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;

    const uint8_t mutes = device->GetRegister(KEST_REG_OUTPUT_MUTE);
    RefreshVolume(*device, KEST_REG_MONITOR_VOLUME, monitorFader, monitorValue);
    // The bit number is the first channel that Mute is given for the same output: 4 for the
    // monitor and 2 for the phones.
    monitorMuteButton.setToggleState((mutes >> 4) & 1, juce::dontSendNotification);

    // While this flag is clear the phones controls are disabled and their volume register is not
    // shown. The test is repeated on each refresh, so they come back when the flag does.
    if (device->GetRegister(KEST_REG_OUTPUT_FLAGS) & 0x04)
    {
        phonesFader.setEnabled(true);
        phonesMuteButton.setEnabled(true);
        RefreshVolume(*device, KEST_REG_PHONES_VOLUME, phonesFader, phonesValue);
        phonesMuteButton.setToggleState((mutes >> 2) & 1, juce::dontSendNotification);
    }
    else
    {
        phonesValue.setButtonText("out");
        phonesFader.setEnabled(false);
        phonesMuteButton.setEnabled(false);
    }
}

void MetersRTA::sliderValueChanged(juce::Slider* slider)
{
    int channel;  // the first output channel of the pair the fader sets
    Indicator* value;
    if (slider == &monitorFader)
    {
        channel = 4;
        value = &monitorValue;
    }
    else if (slider == &phonesFader)
    {
        channel = 2;
        value = &phonesValue;
    }
    else
    {
        return;
    }

    // The fader reaches -96.0 dB but the device is sent no less than -955 tenths. That is register
    // value 1, since (1 - 192) * 5 = -955, and the text shows the limited value.
    const int t = std::max(routing::TenthsOf(slider->getValue()), kLowestTenths);
    value->setButtonText(routing::FormatDecibels(t));
    if (CMidiDevice* device = GetDevice())
        device->SetVolume(channel, t);
}

void MetersRTA::Mute(VornButton& button, int firstChannel)
{
    // The new state is the opposite of what the button shows, and timerCallback keeps that in line
    // with the mute register. Without a device only the button changes.
    const bool t = !button.getToggleState();
    button.setToggleState(t, juce::dontSendNotification);
    // Both channels of the output pair, one write each.
    if (CMidiDevice* device = GetDevice())
    {
        device->SetMute(firstChannel, t);
        device->SetMute(firstChannel + 1, t);
    }
}

void MetersRTA::buttonClicked(juce::Button* button)
{
    if (button == &sourceButton)
    {
        PopupMeterSource popup(this);
        const int result = Dialog() ? Dialog()(popup, *this) : RunSourceDialog(popup, *this);
        // Escape or the close button ends the dialog without a choice: the source stays.
        if (!popup.WasChosen())
            return;
        meterSource = result;
        sourceButton.setButtonText(GetMeterSourceName(meterSource));
        // The two start from the current channel so that they hold valid values going into the
        // call.
        int side = sourceIsInput, code = sourceChannel;
        GetMeterSourceChannels(meterSource, &side, &code);
        sourceIsInput = static_cast<uint8_t>(side);
        sourceChannel = static_cast<int16_t>(code);
        // The side goes in bit 5 and the channel code below it, the layout MeterSourceFromRegister
        // decodes: an input with code 10 is written as 0x2a. The mask keeps the top two bits
        // clear.
        if (CMidiDevice* device = GetDevice())
            device->WriteRegister(KEST_REG_METER_SOURCE,
                                  static_cast<uint8_t>((sourceIsInput << 5 | (sourceChannel & 0x1f)) & 0x3f));
    }
    else if (button == &scaleUpButton || button == &scaleDownButton)
    {
        int db = scaleDb;
        // At either end of the range the value stays put, and SetScale merely sets it again.
        if (button == &scaleUpButton && db < kMaxScaleDb)
            db += 3;
        else if (button == &scaleDownButton && db > 0)
            db -= 3;
        SetScale(db);
    }
    else if (button == &resetButton)
    {
        // Clears the peaks of this panel alone; other panels keep theirs.
        for (int b = 0; b < kBands; ++b)
        {
            leftMeters[static_cast<size_t>(b)].ResetPeak();
            rightMeters[static_cast<size_t>(b)].ResetPeak();
        }
    }
    else if (button == &autoButton || button == &manualButton)
    {
        // The state is shared, so it is shown on the other panels as well as on this one.
        rtaAutoReset = button == &autoButton;
        ShowSharedStateEverywhere();
    }
    else if (button == &monitorMuteButton)
    {
        Mute(monitorMuteButton, 4);
    }
    else if (button == &phonesMuteButton)
    {
        Mute(phonesMuteButton, 2);
    }
    else
    {
        // The fader captions have this listener too and arrive here; they match no decay button,
        // so a click on them does nothing.
        for (size_t i = 0; i < decayButtons.size(); ++i)
        {
            if (button == &decayButtons[i])
            {
                // Rates count from 1, so S, M and F are 1, 2 and 3.
                rtaDecayRate = static_cast<int>(i) + 1;
                ShowSharedStateEverywhere();
            }
        }
    }
}

void MetersRTA::LoadSettings(juce::PropertiesFile& properties)
{
    int db = IntSetting(properties, "RTAScale", kDefaultScaleDb);
    // A scale out of range becomes the default, not the nearest limit: 45 loads as 3.
    if (db < 0 || db > kMaxScaleDb)
        db = kDefaultScaleDb;
    SetScale(db);

    rtaAutoReset = BoolSetting(properties, "RTAAutoReset", rtaAutoReset);
    const int rate = IntSetting(properties, "RTADecayRate", 1);
    // A missing or out-of-range rate becomes 1, while a missing peak-hold setting keeps the
    // current value.
    rtaDecayRate = rate >= 1 && rate <= 3 ? rate : 1;
    ShowSharedStateEverywhere();
}

void MetersRTA::SaveSettings(juce::PropertiesFile& properties)
{
    // The keys carry no device index. When several panels save in turn the last one's scale is
    // kept, and every panel loads that value.
    properties.setValue("RTAScale", juce::String(scaleDb));
    properties.setValue("RTAAutoReset", juce::String(rtaAutoReset ? 1 : 0));
    properties.setValue("RTADecayRate", juce::String(rtaDecayRate));
}

void MetersRTA::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);

    g.setColour(juce::Colour(0xff848484));
    // The meter frame grows with the panel but always leaves the bottom 280 pixels for the
    // controls, which resized() places from the lower edge.
    g.fillRoundedRectangle(5.0f, 5.0f, fw - 10.0f, fh - 285.0f, 10.0f);
    g.setColour(juce::Colour(0xff707070));
    g.drawRoundedRectangle(5.0f, 5.0f, fw - 10.0f, fh - 285.0f, 10.0f, 1.0f);
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(10.0f, 10.0f, fw - 20.0f, fh - 295.0f, 10.0f);

    auto box = [&g, h](int x) {
        g.setColour(juce::Colours::black);
        // The box is 88 wide and surrounds one fader strip. Its x values, 341 and 595, go with the
        // fixed positions in resized(), so the two must be moved together.
        g.drawRect(x, h - 271, 88, 249, 1);
        g.setColour(juce::Colour(0xff5a5a5a));
        g.drawRect(x + 1, h - 270, 86, 247, 1);
    };
    box(341);

    g.setColour(juce::Colour(0xff00ff00));
    // At 1024 wide the lines start at 20 and 524, the left edges of the two meter rows. At 718
    // high the lower line is at 416, just below the meters' end at 415.
    for (int x : {w / 2 - 492, w / 2 + 12})
    {
        g.fillRect(x, 28, 480, 1);
        g.fillRect(x, h - 302, 480, 1);
    }

    juce::Font font(15.0f);
    font.setTypefaceStyle("Regular");
    g.setFont(font);
    g.setColour(juce::Colours::white);
    g.drawText("Left", w / 2 - 492, 12, 480, 14, juce::Justification::centred, true);
    g.drawText("Right", w / 2 + 12, 12, 480, 14, juce::Justification::centred, true);

    leftBandLabels->drawWithin(g, juce::Rectangle<float>(20.0f, fh - 299.0f, 480.0f, 9.0f),
                               juce::RectanglePlacement::centred, 1.0f);
    rightBandLabels->drawWithin(g, juce::Rectangle<float>(static_cast<float>(w / 2 + 12), fh - 299.0f, 480.0f, 9.0f),
                                juce::RectanglePlacement::stretchToFit, 1.0f);

    g.setColour(juce::Colour(0xff848484));
    // This patch and the two drawn after it are backgrounds for the peak hold, scale and decay
    // controls; the child components appear on top of them.
    g.fillRoundedRectangle(12.0f, fh - 271.0f, 163.0f, 67.0f, 10.0f);
    g.fillRoundedRectangle(900.0f, fh - 271.0f, 115.0f, 50.0f, 10.0f);
    box(595);
    g.setColour(juce::Colour(0xff848484));
    g.fillRoundedRectangle(12.0f, fh - 197.0f, 163.0f, 67.0f, 10.0f);
}

void MetersRTA::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Controls are placed from the bottom edge, so extra height opens a gap below the meters and
    // not between the controls.
    sourceButton.setBounds(w / 2 - 72, h - 271, 145, 30);
    scaleDownButton.setBounds(w - 110, h - 265, 40, 40);
    scaleUpButton.setBounds(w - 60, h - 265, 40, 40);
    peakHoldLabel.setBounds(20, h - 265, 70, 22);
    resetButton.setBounds(95, h - 265, 70, 22);
    autoButton.setBounds(20, h - 235, 70, 22);
    manualButton.setBounds(95, h - 235, 70, 22);
    monitorValue.setBounds(365, h - 265, 40, 19);
    monitorFader.setBounds(373, h - 244, 24, 177);
    monitorMuteButton.setBounds(369, h - 65, 33, 18);
    monitorCaption.setBounds(343, h - 45, 84, 22);
    phonesValue.setBounds(619, h - 265, 40, 19);
    phonesFader.setBounds(627, h - 244, 24, 177);
    phonesMuteButton.setBounds(623, h - 65, 33, 18);
    phonesCaption.setBounds(597, h - 45, 84, 22);
    // The thumb's travel follows the fader's height.
    monitorFader.SetThumbImage(VornImages::Get(VornImage::FaderThumb), 0);
    phonesFader.SetThumbImage(VornImages::Get(VornImage::FaderThumb), 0);
    decayLabel.setBounds(20, h - 190, 145, 22);
    // The three buttons start at 20, 68 and 116, with 3 pixels between them.
    for (size_t i = 0; i < decayButtons.size(); ++i)
        decayButtons[i].setBounds(20 + 48 * static_cast<int>(i), h - 163, 45, 22);
}
