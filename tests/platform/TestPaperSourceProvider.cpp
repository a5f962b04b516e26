/*
 * Tests how tray keywords, taken from a PPD's InputSlot option or from IPP media-source names,
 * become PaperSourceNumber values, and that the CUPS-backed provider reads a queue's trays from a
 * private scheduler. Both lookups of one queue must end in the same numbers. Trays with no number
 * of their own get numbers counting up from CUSTOM_SOURCE_BASE.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "CupsPaperSourceProvider.h"
#include "PaperSourceProvider.h"
#include "PrivateCupsd.h"

using namespace platform::PaperSourceNumber;

TEST(PaperSourceNumbers, TrayKeywordsOfPpdAndIppMeetTheSameNumbers)
{
    const int custom = platform::CUSTOM_SOURCE_BASE;
    // Traces: the IPP row has seven keywords but six numbers, because "tray-1" and "TRAY_1"
    // compare equal and share one custom number. The last row gives Tray3 the base, Upper its own
    // number, Tray1 base+1 and Photo base+2; the repeated Tray3 adds nothing, so five keywords
    // give four numbers.
    const struct
    {
        QStringList keywords;
        QList<int> numbers;
    } cases[] = {
        { {}, {} },
        // The PPD's InputSlot names.
        { { "Upper", "Lower", "Middle", "Manual", "Envelope", "EnvManual", "Auto", "Tractor", "SmallFormat",
              "LargeFormat", "LargeCapacity", "Cassette", "FormSource", "OnlyOne" },
            { Upper, Lower, Middle, Manual, Envelope, EnvelopeManual, Auto, Tractor, SmallFormat, LargeFormat,
                LargeCapacity, Cassette, FormSource, custom } },
        // IPP's media-source names, compared without case, "-" and "_".
        { { "auto", "top", "bottom", "large-capacity", "manual", "tray-1", "TRAY_1" }, { Auto, Upper, Lower, LargeCapacity, Manual, custom } },
        // Trays without a number of their own count up from the custom base, in order; a
        // number already taken is not given twice.
        { { "Tray3", "Upper", "Tray1", "Photo", "Tray3" }, { custom, Upper, custom + 1, custom + 2 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::PaperSourceNumbers(c.keywords), c.numbers) << c.keywords.join(',').toStdString();
    }
}

namespace {

// Five InputSlot choices in PPD order. Tray3 has no standard number, so it is expected to get the
// custom base.
const QByteArray INPUT_SLOT_PPD = "*OpenUI *InputSlot/Media Source: PickOne\n"
                                  "*OrderDependency: 20 AnySetup *InputSlot\n"
                                  "*DefaultInputSlot: Auto\n"
                                  "*InputSlot Auto/Automatic: \"\"\n"
                                  "*InputSlot Upper/Tray 1: \"\"\n"
                                  "*InputSlot Lower/Tray 2: \"\"\n"
                                  "*InputSlot Manual/Manual Feed: \"\"\n"
                                  "*InputSlot Tray3/Tray 3: \"\"\n"
                                  "*CloseUI: *InputSlot\n";

} // namespace

TEST(CupsPaperSourceProvider, ListsTheInputSlotsOfAQueueAndNothingForAnUnknownOne)
{
    PrivateCupsd cupsd;
    // When no private scheduler can be started, the test returns early and checks nothing.
    if (!cupsd.startOrSkip()) {
        return;
    }
    QString error;
    PrivateCupsd::QueueOptions trays;
    trays.extraPpd = INPUT_SLOT_PPD;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Trays"), trays, &error)) << error.toStdString();
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Plain"), PrivateCupsd::QueueOptions(), &error))
        << error.toStdString();

    platform::CupsPaperSourceProvider provider;
    EXPECT_EQ(provider.trayKeywords(QStringLiteral("Trays")),
        QStringList({ "Auto", "Upper", "Lower", "Manual", "Tray3" }));
    const QList<int> expected { Auto, Upper, Lower, Manual, platform::CUSTOM_SOURCE_BASE };
    EXPECT_EQ(provider.sources(QStringLiteral("Trays")), expected);
    // The scheduler's IPP names for the same trays give the same numbers.
    const std::optional<QStringList> ipp
        = provider.trayKeywords(QStringLiteral("Trays"), platform::CupsPaperSourceProvider::Lookup::IppOnly);
    ASSERT_TRUE(ipp.has_value());
    // The IPP names the scheduler derives for the same trays must map to the very numbers the PPD
    // keywords gave.
    EXPECT_EQ(platform::PaperSourceNumbers(*ipp), expected) << ipp->join(',').toStdString();

    // A known queue without trays, an unknown queue and no name at all.
    EXPECT_EQ(provider.sources(QStringLiteral("Plain")), QList<int>());
    // An unknown queue yields nullopt, which is kept apart from the empty list of a known queue
    // without trays.
    EXPECT_EQ(provider.sources(QStringLiteral("NoSuchQueue")), std::nullopt);
    EXPECT_EQ(provider.sources(QString()), std::nullopt);
}
