// The filters a run set up: found by their record, named by the IIRinit line, coefficients taken
// at each step, and listed as CSV.
#include "uFilterWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nelvora::host::TFilterWatch;

namespace {

TEST(FilterWatch, VariableOfTheIIRinitLine) {
    struct Case {
        const char* line;
        const char* variable;
    };
    for (const Case& c :
         {Case{"  IIRinit(d.xs,0,2,[0,-sin(w)*$7f00]);", "d"},
          Case{"iirINIT( lp , 1, 1, [0]);", "lp"}, Case{"IIRinit(f[i].XS,0,2,[0]);", "f[i]"},
          Case{"  x := IIR(d.xs, 0);", ""}, Case{"IIRinit", ""}}) {
        EXPECT_EQ(TFilterWatch::VariableOnLine(c.line), c.variable) << c.line;
    }
}

TEST(FilterWatch, KeepsOneEntryPerRecordWithItsLatestCoefficients) {
    TFilterWatch watch;
    int rec1 = 0, rec2 = 0;
    watch.NoteInit(&rec1, 10);
    watch.NoteInit(&rec2, 12);
    const std::vector<double> a{0.5}, b1{1.0, -0.5}, b2{1.5, -0.25};
    watch.NoteStep(&rec1, a, b1);
    // Coefficients are taken at the first step and then every kCopyPeriod steps.
    for (int i = 1; i < TFilterWatch::kCopyPeriod; ++i)
        watch.NoteStep(&rec1, a, b2);
    EXPECT_EQ(watch.Filters()[0].coefficients.b, b1);
    watch.NoteStep(&rec1, a, b2);
    watch.NoteStep(&rec2, {}, b1);
    int stranger = 0;
    watch.NoteStep(&stranger, a, b1); // never initialised: not listed
    watch.NoteInit(&rec1, 20);        // initialised again: same entry, new line
    ASSERT_EQ(watch.Filters().size(), 2u);
    EXPECT_EQ(watch.Filters()[0].row, 20);
    EXPECT_EQ(watch.Filters()[0].coefficients.b, b2);
    EXPECT_EQ(watch.Filters()[0].coefficients.a, a);
    EXPECT_EQ(watch.Filters()[1].steps, 1);

    const std::vector<std::string> lines(20, "  IIRinit(lp.xs, 1, 2, [0]);");
    const std::string csv = watch.Csv(lines, 8000, 3);
    EXPECT_EQ(csv.rfind("filter,variable,line,kind,index,re,im,radius,frequency_hz,level_db\n"
                        "1,lp,20,a,0,0.5,,,,\n",
                        0),
              0u)
        << csv;
    EXPECT_NE(csv.find("\n1,lp,20,pole,0,"), std::string::npos);
    EXPECT_NE(csv.find("\n2,lp,12,response,2,,,,4000.0000,"), std::string::npos) << csv;
    watch.Clear();
    EXPECT_TRUE(watch.Filters().empty());
}

} // namespace
