// Crafted image files (tests/files/decode_crafted.cpp: hostile sizes, damaged structures, short
// palettes, pictures cut short) run through both programs: rugon must end with status 0 and
// rugon-report with 1, neither killed by a signal, each crafted file passed over with its
// reason, the image after them still measured, and no process of the run above 1 GiB.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decode_crafted.h"
#include "run_support.h"
#include "synthetic/synthetic_sem.h"

namespace {

// A folder holding every crafted file and, last in its parameter file, an image of two lines.
struct CraftedRun {
    std::string folder;
    std::vector<CraftedFile> refused;  // files that must not load, with their reasons
    std::vector<CraftedFile> cut;      // files that may load
};

CraftedRun craftedRun() {
    CraftedRun run;
    run.folder = makeTempFolder();
    run.refused = craftedFiles();
    run.cut = shortPictures();
    std::vector<Entry> entries;
    for (const std::vector<CraftedFile>* files : {&run.refused, &run.cut}) {
        for (const CraftedFile& f : *files) {
            writeTextFile(run.folder + "/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
            entries.push_back({f.name, "s"});
        }
    }
    SyntheticSemSettings s;
    s.width = 160;
    s.height = 320;
    s.pitch = 64.0;
    s.cd = 30.0;
    s.firstEdge = 30.0;
    s.lineCount = 2;
    s.seed = 11;
    SyntheticSem image;
    EXPECT_TRUE(makeSyntheticSem(s, image));
    EXPECT_TRUE(writePgm(image, run.folder + "/lines.pgm"));
    entries.push_back({"lines.pgm", "s"});
    writeTextFile(run.folder + "/input.txt", parameterFile(entries));
    return run;
}

// The largest resident memory of any process this test process has waited for, its
// descendants included, KiB.
long largestChildKib() {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST(CraftedImageFile, RugonPassesOverEveryCraftedFileAndMeasuresTheImageAfterThem) {
    const CraftedRun run = craftedRun();
    const RunResult result = runRugon(run.folder);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    for (const CraftedFile& f : run.refused) expected += "Image : " + f.name + "\n\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    for (const CraftedFile& f : run.cut)
        EXPECT_NE(result.out.find("Image : " + f.name + "\n"), std::string::npos) << f.name;
    const size_t last = result.out.rfind("Image : lines.pgm\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(result.out.find("Results: CD_average=", last), std::string::npos);
    EXPECT_LT(largestChildKib(), 1L << 20);
}

TEST(CraftedImageFile, RugonReportNamesTheReasonOfEveryCraftedFile) {
    const CraftedRun run = craftedRun();
    const RunResult result =
        runCommand(run.folder, std::string("'") + RUGON_REPORT_BINARY + "' input.txt -o out");
    EXPECT_EQ(result.status, 1) << result.err;
    for (const CraftedFile& f : run.refused) {
        const std::string line = "rugon-report: " + f.name + ": ";
        const size_t at = result.err.find(line);
        ASSERT_NE(at, std::string::npos) << f.name << "\n" << result.err;
        std::string reason =
            result.err.substr(at + line.size(), result.err.find('\n', at) - at - line.size());
        // The batch tool may put its own words before the decoder's reason.
        const std::string unreadable = "cannot be read as an image: ";
        if (reason.rfind(unreadable, 0) == 0) reason.erase(0, unreadable.size());
        EXPECT_EQ(reason.rfind(f.reason, 0), 0u) << f.name << ": " << reason;
    }
    EXPECT_EQ(result.err.find("rugon-report: lines.pgm:"), std::string::npos) << result.err;
    EXPECT_NE(readTextFile(run.folder + "/out/summary.csv").find("lines.pgm"), std::string::npos);
    EXPECT_LT(largestChildKib(), 1L << 20);
}

TEST(CraftedImageFile, RugonReportStaysInsideDegeneratePictures) {
    // Pictures that decode well but hold what the edge finders meet rarely, each once read
    // outside its arrays (seen under the sanitizers of the test command): band lines beside a
    // field clipped to white, where a step was sought along a flat stretch to the array's
    // start; and a damaged crop of a real picture whose middle block of rows holds no edge,
    // from which an edge was sought again at a column of NaN.
    const std::string folder = makeTempFolder();
    SyntheticSemSettings s;
    s.width = 256;
    s.height = 256;
    s.noiseSigma = 5;
    SyntheticSem image;
    ASSERT_TRUE(makeSyntheticSem(s, image));
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 99; x < s.width; ++x)
            image.pixels[static_cast<size_t>(y * s.width + x)] = 255;
    ASSERT_TRUE(writePgm(image, folder + "/white.pgm"));
    const std::string binary = std::string("'") + RUGON_REPORT_BINARY + "'";
    const RunResult white =
        runCommand(folder, binary + " --contrast bright-edge -o white white.pgm");
    EXPECT_EQ(white.status, 0) << white.err;
    EXPECT_NE(readTextFile(folder + "/white/summary.csv").find(",measured,"), std::string::npos);
    const std::string crop =
        std::string(RUGON_SOURCE_DIR) + "/tests/e2e/pictures/untracked_middle_block.pgm";
    const RunResult damaged =
        runCommand(folder, binary + " --contrast bright-line -o crop '" + crop + "'");
    EXPECT_TRUE(damaged.status == 0 || damaged.status == 1) << damaged.err;
    EXPECT_TRUE(std::filesystem::exists(folder + "/crop/summary.csv"));
    std::filesystem::remove_all(folder);
}

}  // namespace
