// Build tool: draws the program's own artwork, the banner of the main dialog (456 x 127) and the
// window icon in its sizes, into the folder named by the one argument.
//   make_artwork OUT_DIR   ->  OUT_DIR/bitmap-144.png, OUT_DIR/icon-139/{16,24,32,48,128}.png
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// The palette for banner and icons: kDeep and kBright are the gradient ends, and kAccent colours
// the route, the hub node and the bottom stripe.
const QColor kDeep(0x1d, 0x4f, 0x7c);
const QColor kBright(0x3a, 0x8d, 0xcf);
const QColor kAccent(0x7f, 0xd1, 0xb9);

// The emblem: a gateway arch with a route passing through it, in a 100 x 100 box.
void draw_emblem(QPainter& p, const QRectF& box, const QColor& ink, const QColor& route) {
  // save and restore confine the translate and scale to the emblem, so the caller's painter state
  // comes back unchanged.
  p.save();
  p.translate(box.topLeft());
  // The 100 x 100 design box is mapped onto box, and pen widths scale with it: a 68-wide box
  // scales by 0.68, so the 10-wide arch pen draws 6.8 wide.
  p.scale(box.width() / 100.0, box.height() / 100.0);
  QPen arch(ink, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(arch);
  p.setBrush(Qt::NoBrush);
  QPainterPath gate;
  gate.moveTo(24, 84);
  gate.lineTo(24, 46);
  // The arc starts at the left post's top, (24, 46), on a circle centred at (50, 46), and the
  // negative sweep carries it over the top to (76, 46).
  gate.arcTo(QRectF(24, 20, 52, 52), 180, -180);
  gate.lineTo(76, 84);
  p.drawPath(gate);
  QPen line(route, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  // A horizontal route crosses the arch, and the two short strokes meet at (84, 62) as its
  // arrowhead, just past the line's end.
  p.drawLine(QPointF(8, 62), QPointF(82, 62));
  p.drawLine(QPointF(70, 50), QPointF(84, 62));
  p.drawLine(QPointF(70, 74), QPointF(84, 62));
  p.restore();
}

QImage banner() {
  // The banner is opaque: RGB32 has no alpha, and the gradient covers the whole image first.
  QImage image(456, 127, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 456, 127);
  sky.setColorAt(0.0, kDeep);
  sky.setColorAt(1.0, kBright);
  p.fillRect(image.rect(), sky);

  // A quiet network of nodes on the right.
  const QPointF nodes[] = {{398, 20}, {420, 56}, {446, 28}, {444, 96}, {410, 108}, {392, 80}};
  // Each pair indexes nodes; {1, 3}, for example, joins (420, 56) to (444, 96).
  const int links[][2] = {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {4, 5}, {5, 0}, {2, 3}};
  p.setPen(QPen(QColor(255, 255, 255, 60), 1.5));
  for (const auto& l : links) p.drawLine(nodes[l[0]], nodes[l[1]]);
  p.setPen(Qt::NoPen);
  for (const QPointF& n : nodes) {
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(n, 4.5, 4.5);
  }
  p.setBrush(kAccent);
  // Node 1 has four links, and it is drawn again, larger and in the accent colour, over its white
  // dot.
  p.drawEllipse(nodes[1], 6, 6);

  // Emblem on a soft disc, then the name.
  QRadialGradient glow(QPointF(64, 63), 46);
  glow.setColorAt(0.0, QColor(255, 255, 255, 60));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(glow);
  p.drawEllipse(QPointF(64, 63), 46, 46);
  draw_emblem(p, QRectF(30, 29, 68, 68), Qt::white, kAccent);

  QFont title("DejaVu Sans");
  title.setPixelSize(34);
  title.setWeight(QFont::Bold);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(118, 30, 330, 44), Qt::AlignLeft | Qt::AlignVCenter, "Gatewise Lite");
  QFont subtitle("DejaVu Sans");
  subtitle.setPixelSize(13);
  p.setFont(subtitle);
  p.setPen(QColor(0xdc, 0xea, 0xf6));
  p.drawText(QRectF(120, 74, 330, 22), Qt::AlignLeft | Qt::AlignVCenter,
             "Port forwarding on your home router");
  // The accent stripe fills the bottom two rows, 125 and 126.
  p.fillRect(QRectF(0, 125, 456, 2), kAccent);
  return image;
}

QImage icon(int size) {
  // Premultiplied ARGB filled transparent leaves the corners outside the rounded tile clear.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The margin is size / 16, so 2 px at 32 and 8 px at 128, but at 16 and below it is held at half
  // a pixel.
  const qreal margin = size <= 16 ? 0.5 : size / 16.0;
  const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0.0, kBright);
  fill.setColorAt(1.0, kDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(tile, size * 0.2, size * 0.2);
  // The emblem sits 14% of the tile width inside it: at 32 the tile is 28 wide, so the inset is
  // 3.92.
  const qreal inset = tile.width() * 0.14;
  draw_emblem(p, tile.adjusted(inset, inset, -inset, -inset), Qt::white, kAccent);
  return image;
}

bool save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUT_DIR\n");
    return 2;
  }
  // The QGuiApplication is made only after the argument check, before any font or text drawing.
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  // mkpath makes OUT_DIR and icon-139 together; its result is not checked, so a missing folder
  // shows up as a failed save.
  QDir().mkpath(out + "/icon-139");
  bool ok = save(banner(), out + "/bitmap-144.png");
  for (int size : {16, 24, 32, 48, 128}) {
    // save runs before && ok, so every size is still written after a failure, and the exit code is
    // 1 if any save failed.
    ok = save(icon(size), QString("%1/icon-139/%2.png").arg(out).arg(size)) && ok;
  }
  return ok ? 0 : 1;
}
