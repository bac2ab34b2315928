// The tiler's driver: the phases of one run, in order, and the console report
// of the data summary, the tiling information and the elapsed time.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "Kavelin.h"

int main(int argc, char **argv) {
    // Command line.
    Flags FlagInit;
    const uint16_t nFlags = Find_Flag_Args(argc, argv, &FlagInit);
    if (argc == 1) {
        credits();
        usage();
        end_run();
    }
    if (argc != nFlags + 4) {
        credits();
        printf("\nMissing, or excessive number of, arguments\n");
        usage();
        end_run();
    }
    credits();
    const auto startTime = std::chrono::steady_clock::now();

    check_Flag_Args(argc, argv, &FlagInit);
    double resolution = 0.0;
    double Tile_Buffer = 0.0;
    if (FlagInit.r_cnt == 1) {
        const char *text = argv[FlagInit.r_pos + 1];
        resolution = atof(text);
        if (!has_three_decimals(text)) {
            printf("\nFinest acceptable resolution precision is three digits. ");
            fail_run("You specified %f\n", resolution);
        }
    }
    if (FlagInit.b_cnt == 1) {
        const char *text = argv[FlagInit.b_pos + 1];
        Tile_Buffer = atof(text);
        if (!has_three_decimals(text)) {
            printf("\nFinest acceptable buffer precision is three digits. ");
            fail_run("You specified %f\n", Tile_Buffer);
        }
    }

    const char *ASCIIfile = argv[1];
    const std::string TilePrefix = argv[2];
    check_nonzero_argument(argv[3]);
    const double TileSize = atof(argv[3]);
    if (TileSize < 0.1) {
        printf("\nTile Size is too small %s\n", argv[3]);
        usage();
        end_run();
    }
    if (Tile_Buffer > 0.5 * TileSize)
        fail_run("\nTile buffer should be less than half the TileSize\n");

    // List survey.
    FILE *fp_a = fopen(ASCIIfile, "r");
    struct stat list_stat;
    if (fp_a != nullptr && fstat(fileno(fp_a), &list_stat) == 0 && S_ISDIR(list_stat.st_mode)) {
        fclose(fp_a);  // a directory opens, but holds no text to read
        fp_a = nullptr;
    }
    if (fp_a == nullptr) fail_run("\nCannot open ASCII file %s for reading\n", ASCIIfile);
    LAS12Header ph12output;
    const SurveyResult survey = survey_list(fp_a, ASCIIfile, &ph12output);

    // Data summary.
    printf("\nTotal Number of Points in data: %15" PRIu64 "\n", survey.total_points);
    printf("Min X in data:                  %18.2f\n", ph12output.MinX);
    printf("Max X in data:                  %18.2f\n", ph12output.MaxX);
    printf("Min Y in data:                  %18.2f\n", ph12output.MinY);
    printf("Max Y in data:                  %18.2f\n", ph12output.MaxY);
    printf("X Range:                        %18.2f\n", ph12output.MaxX - ph12output.MinX);
    printf("Y Range:                        %18.2f\n", ph12output.MaxY - ph12output.MinY);

    // Tile grid.
    Tile pTile;
    lay_tile_grid(&ph12output, &FlagInit, resolution, Tile_Buffer, TileSize, &pTile);
    printf("\nTiling Information\n");
    printf("------------------\n");
    printf("X Min       %38.2f\n", pTile.XMin);
    printf("Y Min       %38.2f\n", pTile.YMin);
    printf("X Max       %38.2f\n", pTile.XMax);
    printf("Y Max       %38.2f\n", pTile.YMax);
    printf("Tile Rows  %36u\n", static_cast<unsigned>(pTile.Rows));
    printf("Tile Cols  %36u\n", static_cast<unsigned>(pTile.Cols));
    printf("# of Tiles  %35u\n", static_cast<unsigned>(pTile.Rows) * pTile.Cols);

    const TileNames tileNames = build_tile_names(&pTile, TilePrefix);
    std::vector<std::string> index_names;
    if (FlagInit.s_cnt == 1) {
        check_index_size(&pTile);
        index_names = index_output_names(TilePrefix, FlagInit.b_cnt == 1);
    }
    check_output_names(fp_a, ASCIIfile, &pTile, tileNames, index_names);
    initializeTileStructure(pTile.Rows, pTile.Cols);
    rewind(fp_a);
    LAS12Header ph12;

    // Span check.
    printf("\nTiles per laser file ...\n");
    check_number_tiles_per_las(fp_a, TileSize, &pTile, Tile_Buffer);
    printf("\n");
    rewind(fp_a);

    // Distribution and final tile headers.
    distribute_points(fp_a, survey, &pTile, TileSize, Tile_Buffer, tileNames, &ph12);
    fclose(fp_a);
    finalize_tile_headers(tileNames, &ph12);

    printf("\r%78s", "");

    if (FlagInit.s_cnt == 1) {
        printf("\rSaving tile extent to shapefile ...\n");
        if (FlagInit.b_cnt == 1)
            tiles_to_shapefile(TilePrefix, "_w_buffer", TileSize, &pTile, Tile_Buffer);
        tiles_to_shapefile(TilePrefix, "", TileSize, &pTile, 0.0);
        printf("Saving tile corner coordinates to shapefile ...\n");
        const std::string filename = TilePrefix + "_TileCoords.dbf";
        createCoordinateDBF(filename);
        addtoCoordinateDBF(filename, &pTile, TileSize);
    }

    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    printf("\nElapsed time %.3f seconds\n", elapsed);
    return 0;
}
