# Draws the points of a data file with the cross that morvanta_pso found
# over them, into a PNG.
#   gnuplot -c plot_cross.gp POINTS ARMS OUTPUT.png [TITLE]
# ARMS is what morvanta_pso wrote to standard output for POINTS.
if (ARGC < 3) {
  print "usage: gnuplot -c plot_cross.gp POINTS ARMS OUTPUT.png [TITLE]"
  exit status 2
}
set encoding utf8
set terminal pngcairo size 800,800 font "DejaVu Sans,11"
set output ARG3
set title (ARGC >= 4 ? ARG4 : "")
# Equal units on both axes, so the arms meet at a right angle on the page.
set size ratio -1
set key outside bottom center horizontal
set grid lc rgb "#e0e0e0"
# The second point of the first arm is the centre; the circle around it
# marks the radius (20) beyond which a point counts as an outlier. The arms
# go last, thin, so that the points show on both sides of them.
plot ARG2 every ::1:0:1:0 using 1:2:(20) with circles dt 2 lc rgb "#909090" title "radius 20", \
     ARG1 using 1:2 with points pt 7 ps 0.5 lc rgb "#4a7ab0" title "points", \
     ARG2 using 1:2 with lines lw 1.5 lc rgb "#d62728" title "cross found"
