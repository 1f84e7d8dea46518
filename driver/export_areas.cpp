// export_areas
