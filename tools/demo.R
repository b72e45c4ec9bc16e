library(minkpix)
cat("minkpix", as.character(packageVersion("minkpix")), "loaded\n")
