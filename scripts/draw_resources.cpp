// Draws the pictures the pages show: the three document placeholders of the
// Search page and the two steps of the Help page. Run scripts/draw_resources.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Colour parts in cairo's 0-to-1 range. Opacity is passed to colour() separately.
struct Rgb {
    double r, g, b;
};

constexpr Rgb k_white{1, 1, 1};
constexpr Rgb k_paper{0.96, 0.96, 0.95};
constexpr Rgb k_ink{0.25, 0.25, 0.28};
constexpr Rgb k_line{0.78, 0.78, 0.80};
constexpr Rgb k_window{0.16, 0.16, 0.18};
constexpr Rgb k_bar{0.22, 0.22, 0.25};
constexpr Rgb k_select{0.20, 0.45, 0.90};
constexpr double k_pi = 3.14159265358979;

// This sets the source that every later fill, stroke or paint uses until it is set again. Opacity
// defaults to fully opaque.
void colour(cairo_t* cr, Rgb c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Builds the path only; the caller fills or clips it. Corners are added clockwise from the top
// right. Starting a new sub-path stops a line being drawn from the current point to the first arc.
// For rounded(cr, 0, 0, 100, 50, 10) the arc centres are (90,10), (90,40), (10,40) and (10,10).
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -k_pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, k_pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, k_pi / 2, k_pi);
    cairo_arc(cr, x + r, y + r, r, k_pi, 3 * k_pi / 2);
    cairo_close_path(cr);
}

// y is the baseline. The font is chosen on every call, so a call never inherits the weight of the
// call before it.
void text(cairo_t* cr, const std::string& s, double x, double y, double size, Rgb c,
          bool bold = false, bool centred = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    colour(cr, c);
    // When centred, x marks the middle of the drawn ink. A text 40 wide with a bearing of 2, drawn
    // at x=100, starts at 78, so its ink spans 80 to 120.
    cairo_move_to(cr, centred ? x - e.width / 2 - e.x_bearing : x, y);
    cairo_show_text(cr, s.c_str());
}

// A sheet of paper with a folded corner, its text lines and a coloured label.
void document(cairo_t* cr, double x, double y, double w, double h, Rgb accent,
              const std::string& label) {
    // For the placeholder's sheet 150 wide, the fold is 42.
    double fold = w * 0.28;
    // The sheet outline with its top-right corner cut off along the fold.
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w, y + fold);
    cairo_line_to(cr, x + w, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
    colour(cr, k_paper);
    cairo_fill(cr);
    // The folded flap, filled darker so it reads as turned over.
    cairo_move_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w - fold, y + fold);
    cairo_line_to(cr, x + w, y + fold);
    cairo_close_path(cr);
    colour(cr, k_line);
    cairo_fill(cr);
    // The line width grows with the sheet: 210 × 0.025 = 5.25.
    cairo_set_line_width(cr, h * 0.025);
    // Four lines at 22, 31, 40 and 49 percent of the height. The first is shorter, and all four
    // are stroked together below.
    for (int i = 0; i < 4; ++i) {
        double ly = y + h * (0.22 + 0.09 * i);
        cairo_move_to(cr, x + w * 0.14, ly);
        cairo_line_to(cr, x + w * (i == 0 ? 0.6 : 0.86), ly);
    }
    cairo_stroke(cr);
    // The label band starts 8 percent of the width left of the sheet, so it sticks out past the
    // left edge. It covers 60 to 84 percent of the height.
    rounded(cr, x - w * 0.08, y + h * 0.6, w * 0.86, h * 0.24, h * 0.03);
    colour(cr, accent);
    cairo_fill(cr);
    // The band spans −0.08 to 0.78 of the width, so its middle is at 0.35, where the label is
    // centred.
    text(cr, label, x + w * 0.35, y + h * 0.77, h * 0.15, k_white, true, true);
}

// Reports a write failure on standard error and returns false. The caller still owns the surface
// and must destroy it.
bool save(cairo_surface_t* surface, const std::string& path) {
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The result of save is kept so that the context and surface are destroyed whether or not the
// write succeeded.
bool placeholder(const std::string& path, Rgb accent, const std::string& label) {
    const int size = 300;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    colour(cr, {0.12, 0.12, 0.13});
    cairo_paint(cr);
    document(cr, 85, 40, 150, 210, accent, label);
    bool ok = save(s, path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ok;
}

// A window with a title bar and three traffic-light buttons.
void window(cairo_t* cr, double x, double y, double w, double h, const std::string& title) {
    // The body is filled first. The bar is then clipped to the same rounded outline so its top
    // corners follow the window's rounding. Saving and restoring the state removes the clip before
    // the buttons and title are drawn.
    rounded(cr, x, y, w, h, 10);
    colour(cr, k_window);
    cairo_fill(cr);
    cairo_save(cr);
    rounded(cr, x, y, w, h, 10);
    cairo_clip(cr);
    colour(cr, k_bar);
    cairo_rectangle(cr, x, y, w, 34);
    cairo_fill(cr);
    cairo_restore(cr);
    // The button centres sit at x+18, x+38 and x+58, at y+17, halfway down the 34-high bar.
    const Rgb lights[] = {{0.93, 0.36, 0.33}, {0.96, 0.75, 0.26}, {0.38, 0.78, 0.33}};
    for (int i = 0; i < 3; ++i) {
        cairo_arc(cr, x + 18 + 20 * i, y + 17, 6, 0, 2 * k_pi);
        colour(cr, lights[i]);
        cairo_fill(cr);
    }
    text(cr, title, x + w / 2, y + 22, 13, {0.8, 0.8, 0.82}, false, true);
}

bool select_files(const std::string& path) {
    const int w = 800, h = 450;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    colour(cr, {0.07, 0.07, 0.08});
    cairo_paint(cr);
    // The title bar ends at 30 + 34 = 64, which is where the sidebar below begins.
    window(cr, 40, 30, 720, 390, "Screenshots");
    // Sidebar of places.
    colour(cr, {0.19, 0.19, 0.21});
    cairo_rectangle(cr, 40, 64, 150, 346);
    cairo_fill(cr);
    const char* places[] = {"Desktop", "Documents", "Downloads", "Pictures"};
    // The place names sit on baselines 100, 130, 160 and 190.
    for (int i = 0; i < 4; ++i) text(cr, places[i], 60, 100 + 30 * i, 13, {0.75, 0.75, 0.78});
    // Files in a grid; the first three are selected.
    const char* names[] = {"Screenshot 1.png", "Screenshot 2.png", "Screenshot 3.png",
                           "notes.pdf",        "Recording.mov",    "budget.xlsx"};
    for (int i = 0; i < 6; ++i) {
        // Three columns 170 apart and two rows 160 apart. For example, i=4 is column 1, row 1,
        // which gives (400, 250).
        double fx = 230 + 170 * (i % 3), fy = 90 + 160 * (i / 3);
        // Only the top row is selected.
        bool selected = i < 3;
        if (selected) {
            // The highlight is filled before the thumbnail so it sits behind it.
            rounded(cr, fx - 12, fy - 10, 150, 145, 8);
            colour(cr, k_select, 0.35);
            cairo_fill(cr);
        }
        rounded(cr, fx + 20, fy, 86, 86, 6);
        colour(cr, i < 3 ? Rgb{0.45, 0.62, 0.85} : k_paper);
        cairo_fill(cr);
        if (i < 3) {
            // A tiny landscape on each picture.
            cairo_move_to(cr, fx + 28, fy + 76);
            cairo_line_to(cr, fx + 55, fy + 44);
            cairo_line_to(cr, fx + 72, fy + 62);
            cairo_line_to(cr, fx + 84, fy + 50);
            cairo_line_to(cr, fx + 98, fy + 76);
            cairo_close_path(cr);
            colour(cr, {0.25, 0.5, 0.3});
            cairo_fill(cr);
            cairo_arc(cr, fx + 88, fy + 20, 8, 0, 2 * k_pi);
            colour(cr, {0.98, 0.85, 0.4});
            cairo_fill(cr);
        }
        if (selected) {
            // The name pill spans fx−2 to fx+128, so its middle is fx+63, the same point the name
            // below is centred on.
            rounded(cr, fx - 2, fy + 100, 130, 22, 5);
            colour(cr, k_select);
            cairo_fill(cr);
        }
        text(cr, names[i], fx + 63, fy + 116, 12, k_white, false, true);
    }
    // The pointer over the last selected file.
    cairo_move_to(cr, 610, 150);
    cairo_line_to(cr, 610, 180);
    cairo_line_to(cr, 618, 173);
    cairo_line_to(cr, 624, 186);
    cairo_line_to(cr, 629, 184);
    cairo_line_to(cr, 623, 171);
    cairo_line_to(cr, 633, 170);
    cairo_close_path(cr);
    colour(cr, k_white);
    // The path is kept after the fill so the black stroke outlines the same arrow.
    cairo_fill_preserve(cr);
    colour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    bool ok = save(s, path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ok;
}

// The tray icon: a quill nib in a rounded square.
void tray_icon(cairo_t* cr, double x, double y) {
    rounded(cr, x, y, 22, 22, 5);
    colour(cr, {0.9, 0.9, 0.92});
    cairo_fill(cr);
    // Two curves mirrored about x+11 run from the top point down to (x+11, y+19).
    cairo_move_to(cr, x + 11, y + 3);
    cairo_curve_to(cr, x + 17, y + 7, x + 17, y + 14, x + 11, y + 19);
    cairo_curve_to(cr, x + 5, y + 14, x + 5, y + 7, x + 11, y + 3);
    colour(cr, {0.1, 0.1, 0.12});
    cairo_fill(cr);
}

bool rename_step(const std::string& path) {
    const int w = 800, h = 450;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // A vertical gradient from the top of the image to its bottom.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.2, 0.35);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.36, 0.25, 0.42);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    // The context keeps its own reference to the pattern, so releasing it here does not stop the
    // paint.
    cairo_pattern_destroy(sky);
    // The top menu bar with the clock and the Quillory icon.
    colour(cr, {0.1, 0.1, 0.12}, 0.85);
    cairo_rectangle(cr, 0, 0, w, 36);
    cairo_fill(cr);
    text(cr, "Finder   File   Edit   View   Go   Window   Help", 20, 24, 14, {0.9, 0.9, 0.92});
    text(cr, "Wed 09:41", 700, 24, 14, {0.9, 0.9, 0.92});
    // The 34×28 highlight centres the 22×22 icon drawn at (536, 7): 530 + (34 − 22)/2 = 536 and 4
    // + (28 − 22)/2 = 7.
    rounded(cr, 530, 4, 34, 28, 6);
    colour(cr, k_white, 0.25);
    cairo_fill(cr);
    tray_icon(cr, 536, 7);
    // Its menu, "Rename Selected" under the pointer.
    rounded(cr, 460, 40, 280, 170, 10);
    colour(cr, {0.18, 0.18, 0.2});
    cairo_fill(cr);
    // The first menu item is shown highlighted, as if under the pointer.
    rounded(cr, 468, 50, 264, 34, 6);
    colour(cr, k_select);
    cairo_fill(cr);
    text(cr, "Rename Selected", 484, 73, 15, k_white, true);
    text(cr, "Search", 484, 111, 15, {0.9, 0.9, 0.92});
    text(cr, "Queue Progress: 0/0", 484, 145, 15, {0.9, 0.9, 0.92});
    colour(cr, {0.35, 0.35, 0.38});
    // A separator one pixel high, above the last item.
    cairo_rectangle(cr, 476, 160, 248, 1);
    cairo_fill(cr);
    text(cr, "Quit Quillory", 484, 189, 15, {0.9, 0.9, 0.92});
    // The selected files waiting on the desktop below.
    for (int i = 0; i < 3; ++i) {
        // The three files sit at x 80, 190 and 300, each inside a highlight that extends 8 past it
        // on every side.
        double fx = 80 + 110 * i, fy = 260;
        rounded(cr, fx - 8, fy - 8, 96, 130, 8);
        colour(cr, k_select, 0.35);
        cairo_fill(cr);
        rounded(cr, fx, fy, 80, 80, 6);
        colour(cr, {0.45, 0.62, 0.85});
        cairo_fill(cr);
        text(cr, "Shot " + std::to_string(i + 1) + ".png", fx + 40, fy + 105, 12, k_white, false,
             true);
    }
    bool ok = save(s, path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ok;
}

// The tray icon for panels that show it as it is (Linux): the white template
// that macOS tints, on a dark rounded square with a grey rim, so it reads on
// light panels and dark ones alike.
bool panel_tray_icon(const std::string& template_path, const std::string& path) {
    // On a read failure cairo returns a surface in an error state, and that surface still has to
    // be destroyed.
    cairo_surface_t* mark = cairo_image_surface_create_from_png(template_path.c_str());
    if (cairo_surface_status(mark) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot read %s\n", template_path.c_str());
        cairo_surface_destroy(mark);
        return false;
    }
    // The template's width is used for both sides of the new square image.
    const int size = cairo_image_surface_get_width(mark);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    // The half-pixel inset puts the 1-wide rim on pixel centres inside the image. The corner
    // radius is 22 percent of the size.
    rounded(cr, 0.5, 0.5, size - 1.0, size - 1.0, size * 0.22);
    colour(cr, {0.12, 0.12, 0.12});
    cairo_fill_preserve(cr);
    colour(cr, {0.42, 0.42, 0.42});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The template is painted over the square at full size from the origin.
    cairo_set_source_surface(cr, mark, 0, 0);
    cairo_paint(cr);
    bool ok = save(s, path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    cairo_surface_destroy(mark);
    return ok;
}

}  // namespace

// Argument 1 is the output folder, "resources" by default. If argument 2 is given, it names the
// icons folder, whose panel icon is made first; a failure there exits with 1 before any picture is
// drawn.
int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "resources";
    if (argc > 2) {
        const std::string icons = argv[2];
        if (!panel_tray_icon(icons + "/icon_system_tray.png",
                             icons + "/icon_system_tray_panel.png"))
            return 1;
    }
    // The && chain stops at the first failure, so the pictures after it are not drawn.
    bool ok = placeholder(dir + "/pdf_placeholder.png", {0.85, 0.22, 0.2}, "PDF") &&
              placeholder(dir + "/word_placeholder.png", {0.17, 0.36, 0.75}, "DOCX") &&
              placeholder(dir + "/excel_placeholder.png", {0.13, 0.55, 0.3}, "XLSX") &&
              select_files(dir + "/select_files.png") && rename_step(dir + "/rename.png");
    return ok ? 0 : 1;
}
